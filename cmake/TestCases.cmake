# Read by ctest (through a group's <group>_include.cmake): one CTest case per GoogleTest case of
# the executable, run through tarnby_run_case (testing/CaseServer.h). The list is taken from the
# executable itself, again whenever it was built anew.
#
# Input: TARNBY_GROUP, TARNBY_EXE, TARNBY_RUN_CASE, TARNBY_LIST, TARNBY_DIR, TARNBY_TIMEOUT,
# TARNBY_LABELS.
cmake_policy(VERSION 3.16)

if(NOT EXISTS "${TARNBY_EXE}")
    add_test("${TARNBY_GROUP}_NOT_BUILT" "${TARNBY_GROUP}_NOT_BUILT")
    return()
endif()

if(NOT EXISTS "${TARNBY_LIST}" OR "${TARNBY_EXE}" IS_NEWER_THAN "${TARNBY_LIST}")
    execute_process(COMMAND "${TARNBY_EXE}" --gtest_list_tests
                    WORKING_DIRECTORY "${TARNBY_DIR}"
                    TIMEOUT 120
                    OUTPUT_VARIABLE listing
                    ERROR_VARIABLE errors
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TARNBY_EXE} failed (${rc}):\n${listing}${errors}")
    endif()
    # Keep list separators and brackets of parameter comments out of CMake's list splitting.
    string(REPLACE ";" " " listing "${listing}")
    string(REPLACE "[" " " listing "${listing}")
    string(REPLACE "]" " " listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")

    # A group given a longer time-out holds slow cases (windows, whole systems), and a fresh build
    # has no measured costs yet: each case's first cost is its time-out, so that ctest starts the
    # slow ones first instead of ending on them.
    set(properties "WORKING_DIRECTORY [==[${TARNBY_DIR}]==] TIMEOUT ${TARNBY_TIMEOUT} COST ${TARNBY_TIMEOUT}")
    if(TARNBY_LABELS)
        string(APPEND properties " LABELS [==[${TARNBY_LABELS}]==]")
    endif()
    set(script "")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^  ([A-Za-z0-9_/]+)")
            set(case "${CMAKE_MATCH_1}")
            if(suite AND NOT case MATCHES "^DISABLED_")
                set(name "${suite}.${case}")
                string(APPEND script
                       "add_test([==[${name}]==] [==[${TARNBY_RUN_CASE}]==] [==[${TARNBY_EXE}]==] "
                       "[==[${name}]==])\n"
                       "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
            endif()
        elseif(line MATCHES "^([A-Za-z0-9_/]+)\\.")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_|/DISABLED_")
                set(suite "")
            endif()
        endif()
    endforeach()
    file(WRITE "${TARNBY_LIST}" "${script}")
endif()
include("${TARNBY_LIST}")
