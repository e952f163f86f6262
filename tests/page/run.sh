#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Installs the pinned test
# dependencies first when they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json || package.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

# A test file that loads but declares no test still counts as one test of
# its own name: only the results named otherwise are tests that ran.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
node --test --test-reporter=tap behaviour.test.mjs layout.test.mjs | tee "$log" || status=$?
ran=$(grep -E '^ *(not )?ok [0-9]+ - ' "$log" | grep -vc '\.test\.mjs$' || true)
if [ "$ran" -eq 0 ]; then
  echo "page tests: no test ran"
  exit 1
fi
exit "$status"
