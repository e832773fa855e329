# Runs the page's build in UI_DIR: installs its packages from the lock file
# when node_modules is missing or older than the lock (scripts/install-deps.sh
# normally did that already), then `npm run build`, which writes UI_DIR/dist.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed: ${status}")
  endif()
endif()
execute_process(COMMAND npm run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm run build in ${UI_DIR} failed: ${status}")
endif()
