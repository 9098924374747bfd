#!/bin/bash
# effecttool must fail on a faulty source and name its file and line:
#   fault_test.sh EFFECTTOOL SOURCE
out=$("$1" -o /dev/null "$2" 2>&1) && { echo "effecttool accepted $2"; exit 1; }
echo "$out"
grep -q "bad_type.fx:3: unknown type 'float5'" <<<"$out"
