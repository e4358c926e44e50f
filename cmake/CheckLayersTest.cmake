# cmake -DCHECK=<scripts/check-layers.py> -DWORK=<empty folder> -DCASE=<case> -P CheckLayersTest.cmake
# The layer check on a small tree: "low" below "high", and "split", one library of two folders
# (base below top). Each case adds one include; the check must pass or name it.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/build/layers.tsv "low\tlow\t\nhigh\thigh\tlow\nsplit\tsplit/base,split/top\tlow\n")
foreach(header low/Low.h high/High.h split/base/Base.h split/top/Top.h low/tests/LowFixture.h)
    file(WRITE ${WORK}/tree/${header} "#pragma once\n")
endforeach()

# case: including file, included header, whether the check passes
set(cases
    "downward:high/High.cpp:low/Low.h:pass"
    "upward:low/Low.cpp:high/High.h:fail"
    "beside:split/top/Top.cpp:high/High.h:fail"
    "lower_folder_of_its_library:split/top/Top.cpp:split/base/Base.h:pass"
    "higher_folder_of_its_library:split/base/Base.cpp:split/top/Top.h:fail"
    "relative_spelling:low/Low.cpp:../high/High.h:fail"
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
file(WRITE ${WORK}/tree/${file} "#include \"${header}\"\n")
execute_process(COMMAND ${CHECK} ${WORK}/build --source ${WORK}/tree
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(expected STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "the check refused ${file} including ${header}: ${errors}")
endif()
if(expected STREQUAL "fail" AND (result EQUAL 0 OR NOT errors MATCHES "upward include: ${file} includes"))
    message(FATAL_ERROR "the check let ${file} include ${header} (${result}): ${errors}")
endif()
