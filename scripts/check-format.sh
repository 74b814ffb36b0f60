#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it
# with the tree's .clang-format, and lists those files. To reformat them all:
#   git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (bash scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# A broken .clang-format must fail as itself, not as every file differing.
clang-format --dump-config >/dev/null
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
differ=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree, not yet committed
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "reformat with: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
