# cmake -DCOMPILER=<c++> -DROOTS=<dir|dir|...> -DSOURCE=<file> -DHEADER=<name> -P IncludeProbeTest.cmake
# The header that SOURCE includes must be refused: the compile fails, and the failure is that the
# header is on none of the include roots (it stays unresolved in the dependency list, which every
# compiler writes alike), not some other error or one compiler's wording.
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" roots "${ROOTS}")
list(TRANSFORM roots PREPEND "-I")
execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${roots} ${SOURCE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} was found from ${SOURCE}")
endif()
# -MG lists a header it cannot find as written; one it finds, by the path it found.
execute_process(COMMAND ${COMPILER} -std=c++17 -MM -MG ${roots} ${SOURCE}
                RESULT_VARIABLE result OUTPUT_VARIABLE dependencies ERROR_VARIABLE errors)
string(REGEX REPLACE "\\\\\n" " " dependencies "${dependencies}")
string(REGEX MATCHALL "[^ \t\n]+" dependencies "${dependencies}")
if(NOT result EQUAL 0 OR NOT "${HEADER}" IN_LIST dependencies)
    message(FATAL_ERROR "the compile of ${SOURCE} failed, but not for want of ${HEADER} "
                        "(${result}: ${dependencies} ${errors}):\n${output}")
endif()
