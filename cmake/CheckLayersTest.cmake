# cmake -DCHECK=<scripts/check-layers.py> -DWORK=<empty folder> -DCASE=<case> -P CheckLayersTest.cmake
# The layer check on a small tree: "low" below "high", and "split", one library of two folders
# (base below top). Each case adds one include, spelled from the tree's root, relative to the file
# ("../") or in angle brackets; the check must pass, or name it as upward or as a relative include
# that leaves its library.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/build/layers.tsv "low\tlow\t\nhigh\thigh\tlow\nsplit\tsplit/base,split/top\tlow\n")
foreach(header low/Low.h low/LowDetail.h high/High.h split/base/Base.h split/top/Top.h
               low/tests/LowFixture.h)
    file(WRITE ${WORK}/tree/${header} "#pragma once\n")
endforeach()

# case: including file, included header, what the check says (pass, upward, relative)
set(cases
    "downward:high/High.cpp:low/Low.h:pass"
    "upward:low/Low.cpp:high/High.h:upward"
    "beside:split/top/Top.cpp:high/High.h:upward"
    "lower_folder_of_its_library:split/top/Top.cpp:split/base/Base.h:pass"
    "higher_folder_of_its_library:split/base/Base.cpp:split/top/Top.h:upward"
    "relative_spelling:low/Low.cpp:../high/High.h:relative"
    "relative_downward:high/High.cpp:../low/Low.h:relative"
    "relative_in_its_own_folder:low/Low.cpp:LowDetail.h:pass"
    "relative_within_its_library:split/top/Top.cpp:../base/Base.h:pass"
    "relative_from_test_code:low/tests/LowTest.cpp:../../high/High.h:relative"
    "angle_brackets_upward:low/Low.cpp:<high/High.h>:upward"
    "angle_brackets_downward:high/High.cpp:<low/Low.h>:pass"
    "test_code_left_to_the_compiler:low/tests/LowTest.cpp:high/High.h:pass")
foreach(entry IN LISTS cases)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 name)
    if(name STREQUAL CASE)
        list(GET entry 1 file)
        list(GET entry 2 header)
        list(GET entry 3 expected)
    endif()
endforeach()
if(NOT file)
    message(FATAL_ERROR "no case ${CASE}")
endif()
if(header MATCHES "^<")
    file(WRITE ${WORK}/tree/${file} "#include ${header}\n")
    string(REGEX REPLACE "^<(.*)>$" "\\1" header "${header}")
else()
    file(WRITE ${WORK}/tree/${file} "#include \"${header}\"\n")
endif()
execute_process(COMMAND ${CHECK} ${WORK}/build --source ${WORK}/tree
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(expected STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "the check refused ${file} including ${header}: ${errors}")
endif()
set(reasons upward "upward include" relative "relative include leaves its library")
list(FIND reasons "${expected}" at)
if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET reasons ${at} reason)
    string(FIND "${errors}" "${reason}: ${file} includes ${header}" found)
    if(result EQUAL 0 OR found LESS 0)
        message(FATAL_ERROR "the check let ${file} include ${header} (${result}): ${errors}")
    endif()
endif()
