# Builds the page of UI_DIR into OUT_DIR, with its D2Coding face made in
# FONTS_DIR (both folders of the calling build folder, never of the source
# tree, so that two build folders do not race). Installs the page's packages
# from the lock file first when node_modules is missing or older than the lock
# (scripts/install-deps.sh normally did that already). With QUIET, Vite says
# only what goes wrong.
foreach(arg UI_DIR OUT_DIR FONTS_DIR)
  if(NOT ${arg})
    message(FATAL_ERROR "tools/ui-build.cmake needs -D${arg}=…")
  endif()
endforeach()
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed: ${status}")
  endif()
endif()
# ui/vite.config.js and ui/tools/d2coding.mjs read these.
set(ENV{ORVANE_PAGE_OUT} "${OUT_DIR}")
set(ENV{ORVANE_PAGE_FONTS} "${FONTS_DIR}")
set(build_command npm run build)
if(QUIET)
  set(build_command npm run --silent build -- --logLevel warn)
endif()
execute_process(COMMAND ${build_command} WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm run build in ${UI_DIR} failed: ${status}")
endif()
