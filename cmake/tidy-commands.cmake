# cmake -DIN=<compile_commands.json> -DOUT=<its copy> -P tidy-commands.cmake
#
# The compile commands for clang-tidy: GCC's precompiled header left out.
# Clang takes the .gch beside the header the commands include for a
# precompiled header of its own and stops; without it every source is
# checked as written, which also shows one that leans on the precompiled
# header for an include of its own.
file(READ "${IN}" commands)
string(REGEX REPLACE " -Winvalid-pch -include [^ \"]*/cmake_pch\\.hxx" "" commands "${commands}")
file(WRITE "${OUT}" "${commands}")
