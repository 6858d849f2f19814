# The bundled demo, played as scripts/run-demo plays it (the host options of
# scripts/demo-options.json, the host actions of SCRIPT, the mix as WAV) with a frame every 10 ticks
# when the picture changed, and checked by what a player would see and hear: the frames and the mix
# against EXPECT (frame_check), the contact sheet made of the frames, the text-layout export's
# blocks, the save folder as a host describes it, and neither the log nor the
# diagnostics document naming an unsupported call. The mouse mode of the options shows the demo's
# own cursor in the first message. With QUIBREL_TRACE set, standard error must hold the message
# line SAYS (the answer chosen) and not NEVER (the other one). -DSTILL="FIRST;LAST" wants no frame
# written from tick FIRST to tick LAST. The save folder must hold the quick-save slot, the system
# data and the favourites file with the voiced line, and the messages must end with the exit
# request.
# -DEMULATOR -DHOST -DLIB -DTOOL -DCHECK -DGAME -DOPTIONS -DWORK -DEXPECT -DSCRIPT -DSAYS -DNEVER
# [-DSTILL]
set(ENV{QUIBREL_TRACE} 1)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/frames ${WORK}/save)
execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${GAME} --save ${WORK}/save
                        --options-file ${OPTIONS} --frames 2400 --png-dir ${WORK}/frames --png-every 10
                        --png-on-change --wav ${WORK}/demo.wav --messages ${WORK}/messages.jsonl
                        --log ${WORK}/log.txt --diagnostics ${WORK}/diagnostics.json --script ${SCRIPT}
                        --text-layout ${WORK}/text-layout.jsonl
                RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  file(WRITE ${WORK}/stderr.txt "${errors}")
  message(FATAL_ERROR "quibrel-host run exited with ${rc} (standard error in ${WORK}/stderr.txt)")
endif()
execute_process(COMMAND ${EMULATOR} ${CHECK} ${WORK}/frames ${EXPECT} ${WORK}/demo.wav RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frame_check failed (${rc}); the frames and demo.wav are in ${WORK}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} contact-sheet ${WORK}/frames ${WORK}/contact-sheet.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE sheet)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/contact-sheet.png)
  message(FATAL_ERROR "quibrel-tool contact-sheet exited with ${rc}")
endif()
# No call went unserved.
file(READ ${WORK}/diagnostics.json doc)
string(JSON missing GET "${doc}" missing_syscalls)
string(JSON unimplemented LENGTH "${doc}" faultContext unimplementedOps)
if(NOT missing STREQUAL "" OR NOT unimplemented EQUAL 0)
  message(FATAL_ERROR "the diagnostics document names unsupported calls: ${missing}")
endif()
file(STRINGS ${WORK}/log.txt unsupported REGEX "[Uu]nsupported|[Uu]nimplemented")
if(unsupported)
  message(FATAL_ERROR "the log names unsupported calls: ${unsupported}")
endif()
if(STILL)
  list(GET STILL 0 first)
  list(GET STILL 1 last)
  foreach(n RANGE ${first} ${last})
    string(LENGTH "${n}" digits)
    math(EXPR pad "6 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(EXISTS ${WORK}/frames/frame_${zeros}${n}.png)
      message(FATAL_ERROR "a frame was written at tick ${n}, between ${first} and ${last}")
    endif()
  endforeach()
endif()
# The text-layout export as an accessibility layer reads it: the speaker's block, and the first
# line's dialogue block once the line is typed out whole.
file(READ ${WORK}/text-layout.jsonl layout)
string(FIND "${layout}" "\"block_id\":\"speaker-0\",\"role\":\"speaker\",\"writing_mode\":\"ltr\"" speaker)
string(FIND "${layout}"
       "\"block_id\":\"dialogue-0\",\"role\":\"dialogue\",\"writing_mode\":\"ltr\",\"utf8_text\":\"Hello! This is the quibrel demo game.\""
       dialogue)
if(speaker EQUAL -1 OR dialogue EQUAL -1)
  message(FATAL_ERROR "${WORK}/text-layout.jsonl lacks the speaker or the first line")
endif()
# The save folder as a host's save and load screen sees it: the slot the demo saved (slot 1) with
# its 128 x 72 thumbnail and the date of the run, and the system data.
if(SCRIPT)
  execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} describe-save ${WORK}/save/save001.dat
                          --thumb-png ${WORK}/save001.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE slot ERROR_VARIABLE describe_errors)
  if(NOT rc EQUAL 0 OR slot STREQUAL "")
    message(FATAL_ERROR "describe-save of save001.dat: exit ${rc}: ${describe_errors}")
  endif()
  string(JSON kind GET "${slot}" kind)
  string(JSON width GET "${slot}" thumb_width)
  string(JSON height GET "${slot}" thumb_height)
  string(JSON year GET "${slot}" year)
  string(TIMESTAMP now_year "%Y" UTC)
  math(EXPR last_year "${now_year} - 1")
  if(NOT kind EQUAL 1 OR NOT width EQUAL 128 OR NOT height EQUAL 72 OR NOT EXISTS ${WORK}/save001.png
     OR NOT (year EQUAL now_year OR year EQUAL last_year))
    message(FATAL_ERROR "save001.dat described as ${slot}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} describe-save ${WORK}/save/system.dat
                  RESULT_VARIABLE rc OUTPUT_VARIABLE system)
  string(JSON system_kind GET "${system}" kind)
  string(JSON label GET "${system}" label)
  if(NOT rc EQUAL 0 OR NOT system_kind EQUAL 2 OR NOT label MATCHES "^System Save \\(v0x[0-9a-f]+\\)$")
    message(FATAL_ERROR "system.dat described as ${system}")
  endif()
endif()
file(STRINGS ${WORK}/messages.jsonl lines)
list(GET lines 0 first)
if(NOT first MATCHES "^{\"tick\":0,\"name\":\"cursor_appearance\",\"body\":{\"visible\":true,\"rgba_base64\":\"")
  string(SUBSTRING "${first}" 0 120 first)
  message(FATAL_ERROR "the first message does not show the demo's cursor: ${first}")
endif()
foreach(want IN ITEMS SAYS NEVER)
  string(FIND "${errors}" "${${want}}\n" at)
  if((want STREQUAL "SAYS" AND at EQUAL -1) OR (want STREQUAL "NEVER" AND NOT at EQUAL -1))
    file(WRITE ${WORK}/stderr.txt "${errors}")
    message(FATAL_ERROR "standard error (${WORK}/stderr.txt): ${want} ${${want}}")
  endif()
endforeach()
foreach(name save001.dat system.dat favorites.json)
  if(NOT EXISTS ${WORK}/save/${name})
    message(FATAL_ERROR "the save folder lacks ${name}")
  endif()
endforeach()
# The favourites the game saved: its voiced line, kept once (as favourite 1) with its voice file,
# text and speaker, although the quick load played the scene around it again.
file(READ ${WORK}/save/favorites.json favorites)
string(JSON count ERROR_VARIABLE bad LENGTH "${favorites}")
if(bad OR NOT count EQUAL 1)
  message(FATAL_ERROR "favorites.json does not hold one line: ${favorites}")
endif()
foreach(field_value IN ITEMS "slot_id=1" "voice=HEROINE_001" "text=Hello! Welcome to the quibrel demo."
                             "speaker=Hana" "flags=0")
  string(FIND "${field_value}" "=" eq)
  string(SUBSTRING "${field_value}" 0 ${eq} field)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${field_value}" ${from} -1 want)
  string(JSON got ERROR_VARIABLE bad GET "${favorites}" 0 ${field})
  if(bad OR NOT got STREQUAL want)
    message(FATAL_ERROR "favorites.json: ${field} is '${got}', want '${want}': ${favorites}")
  endif()
endforeach()
list(GET lines -1 last)
if(NOT last MATCHES "\"name\":\"request_exit\"")
  message(FATAL_ERROR "the last message is ${last}")
endif()
