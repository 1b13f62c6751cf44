# Sourced by the run and test commands: zarn_configure FOLDER CXX [CMAKE ARGS...]
# configures FOLDER with the C++ compiler CXX (and its C compiler). A folder
# configured with another compiler starts afresh: CMake would drop its
# settings and configure again without the options given here.
zarn_configure() {
  local folder=$1 cxx=$2 cc
  shift 2
  case $cxx in
    *clang++*) cc=${cxx/clang++/clang} ;;
    *g++*) cc=${cxx/g++/gcc} ;;
    *) cc=cc ;;
  esac
  local cached
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$folder/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cached" ] && [ "$cached" != "$(command -v "$cxx")" ]; then
    rm -f "$folder/CMakeCache.txt"
  fi
  cmake -S . -B "$folder" -G Ninja "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=$cxx" "$@"
}
