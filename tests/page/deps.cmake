# Installs the page tests' npm packages from the lock file when they are missing or older than it.
# Called as: cmake -DDIR=tests/page -P deps.cmake. Concurrent runs wait for each other.
file(LOCK "${DIR}/.deps.lock" GUARD PROCESS TIMEOUT 600)
set(stamp "${DIR}/node_modules/.package-lock.json")
if(EXISTS "${stamp}" AND NOT "${DIR}/package-lock.json" IS_NEWER_THAN "${stamp}")
  return()
endif()
find_program(NPM npm REQUIRED)
set(ENV{PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD} 1)
execute_process(
  COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR} failed (${result})")
endif()
