# quibrel-host run --script: host actions timed by tick, played through the C exports, and the
# --actions-log record of their slot results, on an assembled game that shows one line and ends
# once a click ends its wait.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/wait.qasm ".era 2\n.text t_line \".\"\nmain:\n    push none\n    push none\n    push #t_line\n    push 0\n    syscall text\n    end\n")
execute_process(COMMAND ${EMULATOR} ${ASM} build ${WORK}/wait.qasm ${WORK}/game RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quibrel-asm failed")
endif()

# Runs the game for 300 ticks, with a save folder of its own, and the script text `actions` (none
# when empty); sets `ended` to whether the game asked to exit, and `status` to the exit code.
function(play name actions)
  set(args)
  if(NOT actions STREQUAL "")
    file(WRITE ${WORK}/${name}.txt "${actions}")
    set(args --script ${WORK}/${name}.txt --actions-log ${WORK}/${name}.log)
  endif()
  execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${WORK}/game --save ${WORK}/save-${name}
                          --options "{\"width\":64,\"height\":48}" --frames 300 --dt 1/60
                          --messages ${WORK}/${name}.jsonl ${args} ${ARGN}
                  RESULT_VARIABLE rc ERROR_VARIABLE errors WORKING_DIRECTORY ${WORK})
  set(status ${rc} PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
  set(ended FALSE PARENT_SCOPE)
  if(EXISTS ${WORK}/${name}.jsonl)
    file(READ ${WORK}/${name}.jsonl messages)
    if(messages MATCHES "\"name\":\"request_exit\"")
      set(ended TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Without input the game waits on its line for the whole run.
play(idle "")
if(NOT status EQUAL 0 OR ended)
  message(FATAL_ERROR "without input: exit ${status}, ended ${ended}")
endif()

# | script | ends |
set(cases
  "clicked|5 click 100 100\n|TRUE"
  "key|5 key 40 down\n5 key 40 up\n|TRUE"
  "split|5 input 2 1 1 100 100 0 0\n5 input 2 1 0 100 100 0 0\n|TRUE"
  "split_reset|5 input 2 1 1 100 100 0 0\n5 reset-input\n5 input 2 1 0 100 100 0 0\n|FALSE"
  "out_of_order|# ticks need not be in order\n9 click 1 1\n5 reset-input\n|TRUE")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 actions)
  list(GET parts 2 want)
  string(REPLACE "\\n" "\n" actions "${actions}")
  play(${name} "${actions}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: exit ${status}: ${errors}")
  endif()
  if(NOT ended STREQUAL want)
    message(FATAL_ERROR "${name}: the game ended: ${ended}, expected ${want}")
  endif()
endforeach()

# Every action once; the log holds one line per action in the order run, with the slot's result,
# null for the slots that return nothing and the handle's last error after a -1.
file(WRITE ${WORK}/submitted.txt "hello")
play(all "0 frame-rate 30 1.5
0 command 22 0
0 command 14 50
0 translation-mode 1 1 7
0 text a\\xffb\\n\\\\
0 input 0 0 0 nan inf 0 0
0 touch down 10 10 3
0 touch cancel 10 10
0 key 40 down
0 key 40 up
0 reset-input
0 save-system
3 take-request ${WORK}/request.jsonl
3 submit-translation ${WORK}/submitted.txt
3 diagnostics ${WORK}/diagnostics.json
2 lifecycle 2
2 lifecycle 1
4 stop
9 command 14 0
" --stats)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "all actions: exit ${status}: ${errors}")
endif()
file(STRINGS ${WORK}/all.log log)
set(want
  "{\"tick\":0,\"action\":\"frame-rate\",\"result\":0}"
  "{\"tick\":0,\"action\":\"command\",\"result\":-1,\"error\":\"unknown command id 22\"}"
  "{\"tick\":0,\"action\":\"command\",\"result\":0}"
  "{\"tick\":0,\"action\":\"translation-mode\",\"result\":0}"
  "{\"tick\":0,\"action\":\"text\",\"result\":null}"
  "{\"tick\":0,\"action\":\"input\",\"result\":null}"
  "{\"tick\":0,\"action\":\"touch\",\"result\":null}"
  "{\"tick\":0,\"action\":\"touch\",\"result\":null}"
  "{\"tick\":0,\"action\":\"key\",\"result\":null}"
  "{\"tick\":0,\"action\":\"key\",\"result\":null}"
  "{\"tick\":0,\"action\":\"reset-input\",\"result\":null}"
  "{\"tick\":0,\"action\":\"save-system\",\"result\":0}"
  "{\"tick\":2,\"action\":\"lifecycle\",\"result\":null}"
  "{\"tick\":2,\"action\":\"lifecycle\",\"result\":null}"
  "{\"tick\":3,\"action\":\"take-request\",\"result\":0}"
  "{\"tick\":3,\"action\":\"submit-translation\",\"result\":-1,\"error\":\"unknown command id 22\"}"
  "{\"tick\":3,\"action\":\"diagnostics\",\"result\":1}"
  "{\"tick\":4,\"action\":\"stop\",\"result\":null}")
if(NOT log STREQUAL want)
  string(REPLACE ";" "\n" log "${log}")
  message(FATAL_ERROR "actions log:\n${log}")
endif()
# The line's record: its number, no speaker, its text.
file(READ ${WORK}/request.jsonl request)
if(NOT request STREQUAL "{\"result\":0,\"id\":1,\"first\":\"\",\"second\":\".\"}\n")
  message(FATAL_ERROR "take-request wrote ${request}")
endif()
file(READ ${WORK}/diagnostics.json diagnostics)
string(JSON engine GET "${diagnostics}" engineId)
if(NOT engine STREQUAL "quibrel")
  message(FATAL_ERROR "diagnostics: engineId ${engine}")
endif()

# Usage errors are found before the run starts: exit 2 and no messages file.
set(bad
  "1 bogus"
  "1 click 100"
  "1 click 100 100 7"
  "1 touch sideways 1 2"
  "1 key 40 left"
  "1 input 2 1 1 0 0 0 -1"
  "1 command 3"
  "1 command 3 99999999999"
  "-1 stop"
  "x stop"
  "1 text \\q"
  "1 text \\x4"
  "1 setting"
  "1 text-layout"
  "1 text-layout a b"
  "1 stop now"
  "1 submit-translation ${WORK}/missing.txt")
foreach(line IN LISTS bad)
  file(REMOVE ${WORK}/bad.jsonl)
  play(bad "${line}\n")
  if(NOT status EQUAL 2 OR EXISTS ${WORK}/bad.jsonl)
    message(FATAL_ERROR "\"${line}\": exit ${status}")
  endif()
endforeach()
foreach(dt abc 1/0 1/ /60 -1 nan 1/60x)
  execute_process(COMMAND ${EMULATOR} ${HOST} --lib ${LIB} run --game ${WORK}/game --save ${WORK}/save --frames 1
                          --dt ${dt} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "--dt ${dt}: exit ${rc}")
  endif()
endforeach()

# Settings by key and the text-layout export: the value is the rest of the line ("" when none),
# with the escapes of text; the export of a screen without text is an empty file, that of the
# line the document, its length the export's result.
play(settings "0 setting bgm_volume  0.5
0 setting custom_font_policy some\\x74imes
0 setting mute_audio
0 setting MUTE_AUDIO true
0 text-layout ${WORK}/layout.json
9 text-layout ${WORK}/layout-9.json
")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "settings: exit ${status}: ${errors}")
endif()
# Before the first tick nothing is on screen; at tick 9 the line is.
file(SIZE ${WORK}/layout-9.json layout_length)
file(STRINGS ${WORK}/settings.log log)
set(want
  "{\"tick\":0,\"action\":\"setting\",\"result\":0}"
  "{\"tick\":0,\"action\":\"setting\",\"result\":-1,\"error\":\"unsupported custom font policy: sometimes\"}"
  "{\"tick\":0,\"action\":\"setting\",\"result\":0}"
  "{\"tick\":0,\"action\":\"setting\",\"result\":0}"
  "{\"tick\":0,\"action\":\"text-layout\",\"result\":0}"
  "{\"tick\":9,\"action\":\"text-layout\",\"result\":${layout_length}}")
if(NOT log STREQUAL want)
  string(REPLACE ";" "\n" log "${log}")
  message(FATAL_ERROR "settings log:\n${log}")
endif()
file(SIZE ${WORK}/layout.json layout_size)
if(NOT layout_size EQUAL 0)
  message(FATAL_ERROR "the text-layout export of no text wrote ${layout_size} bytes")
endif()
file(READ ${WORK}/layout-9.json layout_9)
string(JSON block GET "${layout_9}" blocks 0 block_id)
if(NOT block STREQUAL "dialogue-0")
  message(FATAL_ERROR "the export at tick 9 shows ${layout_9}")
endif()

# --text-layout: a line whenever the generation moves; the first shows the game's line.
play(layout "" --text-layout ${WORK}/text-layout.jsonl)
file(STRINGS ${WORK}/text-layout.jsonl entries)
list(LENGTH entries count)
list(GET entries 0 first)
string(JSON tick GET "${first}" tick)
string(JSON generation GET "${first}" generation)
string(JSON id GET "${first}" layout blocks 0 block_id)
string(JSON role GET "${first}" layout blocks 0 role)
string(JSON text GET "${first}" layout blocks 0 utf8_text)
string(JSON sequence GET "${first}" layout sequence)
if(NOT status EQUAL 0 OR NOT count EQUAL 1 OR NOT generation EQUAL 1 OR NOT sequence EQUAL 1 OR NOT id STREQUAL "dialogue-0"
   OR NOT role STREQUAL "dialogue" OR NOT text STREQUAL ".")
  message(FATAL_ERROR "--text-layout wrote ${entries}")
endif()
