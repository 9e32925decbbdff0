# EmbedPortDescription.cmake: cmake -DXML=ports.xml -DOUT=ports.cpp -P EmbedPortDescription.cmake
# writes a source that hands Verilator's XML description of a design to the Verilator binding before
# main() runs.
file(READ ${XML} xml)
if(xml MATCHES "\\)tresso_ports\"")
  message(FATAL_ERROR "${XML} holds the text that ends the embedded string")
endif()
file(WRITE ${OUT}.tmp "// The port description of a Verilated design, written by the build from ${XML}.
#include \"verilator/cosimulation.h\"

namespace {
const int described = (tresso::verilator::describePorts(R\"tresso_ports(${xml})tresso_ports\"), 0);
}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
