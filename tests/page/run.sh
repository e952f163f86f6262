#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Installs the pinned test
# dependencies first when they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")"

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json || package.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

node --test behaviour.test.mjs layout.test.mjs
