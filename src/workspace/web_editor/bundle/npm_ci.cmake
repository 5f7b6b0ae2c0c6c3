# Runs npm ci in the editor folder unless node_modules was installed from the
# same lock file (tools/setup keeps the same stamp), then touches STAMP.
file(SHA256 ${EDITOR_DIR}/package-lock.json sum)
set(installed "")
if(EXISTS ${EDITOR_DIR}/node_modules/.tavrik-lock-stamp)
  file(READ ${EDITOR_DIR}/node_modules/.tavrik-lock-stamp installed)
  string(STRIP "${installed}" installed)
endif()
if(NOT installed STREQUAL sum)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${EDITOR_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${EDITOR_DIR}")
  endif()
  file(WRITE ${EDITOR_DIR}/node_modules/.tavrik-lock-stamp "${sum}\n")
endif()
file(TOUCH ${STAMP})
