#!/bin/sh
# Checks that a module library defines exactly its three entry points in its dynamic symbol table.
set -eu
module="$1"
if [ ! -f "$module" ]; then
  echo "no module at $module" >&2
  exit 1
fi
got=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sed 's/@.*//' | sort | tr '\n' ' ')
expected="_SetacrxPtp acrxEntryPoint acrxGetApiVersion "
if [ "$got" != "$expected" ]; then
  echo "exports of $module: got [$got], expected [$expected]" >&2
  exit 1
fi
echo "exports of $module: $got"
