#!/usr/bin/env bash
# Builds the gSOAP WS-Discovery responder into BUILD_DIR (generated code and all), for the tests
# that put it on a test LAN; testlan looks for BUILD_DIR/wsdd-gsoap-responder. Quick when it is
# up to date.
#
#   tests/peers/wsdd-gsoap/build.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: tests/peers/wsdd-gsoap/build.sh BUILD_DIR}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2
