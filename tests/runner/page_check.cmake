# Writes a scenario's timeline page and checks what a page must be: a page
# at all, small (the ten-minute flight's under 2 MB: changes, not frames),
# and self-contained (no address of anything to fetch).
# -DSIM=program -DSCENARIO=file -DWORK=folder -DLIMIT=bytes
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${SIM} --clean --dir ${WORK}/run --html ${WORK}/page.html ${SCENARIO}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "corvane-sim exit status ${status}\n${out}\n${err}")
endif()
file(SIZE ${WORK}/page.html size)
if(size GREATER LIMIT)
    message(FATAL_ERROR "the page has ${size} bytes, more than ${LIMIT}")
endif()
file(READ ${WORK}/page.html page)
foreach(needle "<!DOCTYPE html>" "<svg id=\"marks\"" "id=\"data\"" "\"devices\":[{")
    string(FIND "${page}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the page lacks '${needle}'")
    endif()
endforeach()
string(REGEX MATCH "(https?:|src=|href=|@import|url\\()" fetch "${page}")
if(fetch)
    message(FATAL_ERROR "the page refers to something outside it: '${fetch}'")
endif()
message(STATUS "page of ${size} bytes")
