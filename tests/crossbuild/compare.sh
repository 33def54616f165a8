#!/usr/bin/env bash
# Compares the cross-build digests of the two builds and checks that the
# call table covers every name of the module definition.
#   compare.sh NATIVE.txt WINDOWS.txt src/exports.def
set -euo pipefail
native=$1 windows=$2 def=$3
status=0

if ! cmp -s "$native" "$windows"; then
  echo "crossbuild: the builds differ ($(diff "$native" "$windows" | grep -c '^[<>]') differing lines):"
  diff -u "$native" "$windows" | head -n 200 || true
  status=1
fi

# Export names: the lines after EXPORTS, comments (;) and decorations dropped.
names=$(sed -n '/^EXPORTS/,$p' "$def" | sed -e 's/;.*//' -e 's/^[ \t]*//' -e 's/[@= \t].*//' -e '/^EXPORTS$/d' | grep -v '^$' || true)
present=$(awk '$NF != "absent" { print $1 }' "$native" | sort -u)
listed=$(awk '{ print $1 }' "$native" | sort -u)
for name in $names; do
  if ! grep -qx "$name" <<<"$listed"; then
    echo "crossbuild: $name has no case in tests/crossbuild/calls.cpp"
    status=1
  elif ! grep -qx "$name" <<<"$present"; then
    echo "crossbuild: $name is exported but absent from the native library"
    status=1
  fi
done

if [ $status -eq 0 ]; then
  echo "crossbuild: $(wc -l <"$native") calls identical on both builds"
fi
exit $status
