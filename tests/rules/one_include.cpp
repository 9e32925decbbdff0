// One include, named by the build (LAYER_HEADER), compiled with the include roots of one library only:
// the layer-order check builds it once for a header the library may reach and once for each header
// above it, which must not be found.
#include LAYER_HEADER
