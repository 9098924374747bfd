#!/bin/bash
# packwriter must fail on a faulty manifest naming its file and line, and on a
# damaged sound or 3D source naming the file, and write no overlay each time:
#   fault_test.sh PACKWRITER BAD-MANIFEST
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$tool" "$2" "$dir/bad" 2>&1) && { echo "packwriter accepted $2"; exit 1; }
echo "$out"
grep -q "bad.pack:3: no texture \"player\" above this line" <<<"$out" || exit 1
[ ! -e "$dir/bad.ovl" ] || { echo "an overlay was written"; exit 1; }
printf 'RIFF\x40\0\0\0WAVEfmt ' >"$dir/cut.wav"
printf 'sound bump cut.wav\n' >"$dir/cut.pack"
out=$("$tool" "$dir/cut.pack" "$dir/cut" 2>&1) && { echo "packwriter accepted a cut WAV"; exit 1; }
echo "$out"
grep -q "cut.wav: the file is shorter than its RIFF header says (truncated)" <<<"$out" || exit 1
[ ! -e "$dir/cut.ovl" ] || { echo "an overlay was written"; exit 1; }
printf '{"asset": {"version": "2.0"}, "meshes": [' >"$dir/cut.gltf"
printf 'model walker cut.gltf\n' >"$dir/model.pack"
out=$("$tool" "$dir/model.pack" "$dir/model" 2>&1) && { echo "packwriter accepted a cut glTF"; exit 1; }
echo "$out"
grep -q "^$dir/cut.gltf: ." <<<"$out" || exit 1
[ ! -e "$dir/model.ovl" ] || { echo "an overlay was written"; exit 1; }
