# mac_model.sh, sourced: mac_model DIR BUILD builds the model template's mac.zex and its Icarus test
# bench mac_tb.vvp into DIR against the plain build BUILD, without the installed package. The mac
# model keeps each simulation's state apart, so one host may serve many of them at once.
mac_model() {
  local dir="$1" build="$2" source
  source="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  mkdir -p "$dir" &&
    g++ -std=c++17 -O1 -shared -fPIC -fvisibility=hidden -I"$source/include" "$source/templates/model/mac.cpp" \
      -o "$dir/mac.zex" -L"$build/bin" -lzelmar -Wl,-rpath,"$build/bin" &&
    iverilog -o "$dir/mac_tb.vvp" "$source/templates/model/mac_tb.v"
}
