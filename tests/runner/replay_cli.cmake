# A flight flown by one build of the driver, its log replayed by the
# corvane-sim program (which runs the log's build whatever binary is asked):
# every logged write and control is made again.
# -DSIM=corvane-sim -DSIM_OTHER=the other build's runner -DDATA=folder -DWORK=folder
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${SIM_OTHER} --clean --dir ${WORK}/flight ${DATA}/data/replay-flight.scn
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the flight failed (${status})\n${out}\n${err}")
endif()
file(GLOB logs ${WORK}/flight/*.log)
file(GLOB inis ${WORK}/flight/*.ini)
file(COPY ${logs} DESTINATION ${WORK})
file(COPY ${inis} DESTINATION ${WORK}/replay)
get_filename_component(log_name ${logs} NAME)
get_filename_component(module ${logs} NAME_WE)
get_filename_component(ini_name ${inis} NAME)
# The same replay from a folder whose settings log no writes: the replay
# compares what it did, not what its own log says.
file(READ ${inis} settings)
string(REPLACE "LogIPCwrites=Yes" "LogIPCwrites=No" quiet_settings "${settings}")
if(quiet_settings STREQUAL settings)
    message(FATAL_ERROR "the flight's settings do not say LogIPCwrites=Yes:\n${settings}")
endif()
file(WRITE ${WORK}/quiet/${ini_name} "${quiet_settings}")
foreach(folder replay quiet)
    execute_process(COMMAND ${SIM} --dir ${WORK}/${folder} --replay ${WORK}/${log_name} ${DATA}/data/replay-power.scn
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the replay in ${folder} failed (${status})\n${out}\n${err}")
    endif()
    if(NOT out MATCHES "\nreplay: [1-9][0-9]* messages from 1 devices; writes and controls: ([1-9][0-9]*) logged, ([0-9]+) matched, 0 differ\n"
       OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
        message(FATAL_ERROR "the replay in ${folder} did not match every logged write and control:\n${out}")
    endif()
    if(NOT out MATCHES "\n${module} [^\n]*replay-power.scn: ")
        message(FATAL_ERROR "the replay in ${folder} did not run the log's build (${module}):\n${out}")
    endif()
    message(STATUS "${folder}: ${out}")
endforeach()
