# Runs one scenario through spkhost and checks its exit code and output against the scenario's
# "#! expect-exit:" and "#! expect-output:" header lines.
#   cmake -DSPKHOST=... -DSCENARIO=FILE [-DCLOCK=real|simulated] [-DSEED=N] -P run_scenario.cmake
# Without CLOCK and SEED spkhost chooses its clock (the simulated one where the build can run it).
# With SEED the run uses the simulated clock and that schedule seed; a build that cannot simulate
# prints "scenario skipped: ..." (the test's skip expression) instead of failing.
if(NOT SPKHOST OR NOT SCENARIO)
    message(FATAL_ERROR "usage: cmake -DSPKHOST=PATH -DSCENARIO=FILE [-DCLOCK=C] [-DSEED=N] "
            "-P run_scenario.cmake")
endif()

set(expected_exit 0)
set(expected_outputs)
file(STRINGS ${SCENARIO} header_lines REGEX "^#! *expect-")
foreach(line IN LISTS header_lines)
    if(line MATCHES "^#! *expect-exit: *([0-9]+) *$")
        set(expected_exit ${CMAKE_MATCH_1})
    elseif(line MATCHES "^#! *expect-output: *(.*)$")
        list(APPEND expected_outputs "${CMAKE_MATCH_1}")
    else()
        message(FATAL_ERROR "${SCENARIO}: bad header line: ${line}")
    endif()
endforeach()

set(clock_args)
if(CLOCK)
    list(APPEND clock_args --clock ${CLOCK})
endif()
if(DEFINED SEED AND NOT SEED STREQUAL "" AND NOT SEED STREQUAL "none")
    list(APPEND clock_args --clock simulated --schedule ${SEED})
endif()

execute_process(COMMAND ${SPKHOST} ${clock_args} ${SCENARIO}
        RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(DEFINED SEED AND exit_code STREQUAL "2" AND output MATCHES "cannot run the simulated clock|simulated clock did not start")
    message("${output}")
    message("scenario skipped: this build cannot run the simulated clock")
    return()
endif()
message("${output}")

set(problems)
if(NOT exit_code STREQUAL expected_exit)
    list(APPEND problems "exit code ${exit_code}, expected ${expected_exit}")
endif()
foreach(regex IN LISTS expected_outputs)
    if(NOT output MATCHES "${regex}")
        list(APPEND problems "no output matching: ${regex}")
    endif()
endforeach()
if(problems)
    list(JOIN problems "\n  " text)
    set(again "${SPKHOST} ${clock_args} ${SCENARIO}")
    message(FATAL_ERROR "${SCENARIO}:\n  ${text}\n  run again: ${again}")
endif()
