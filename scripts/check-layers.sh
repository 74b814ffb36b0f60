#!/usr/bin/env bash
# Layers point one way: common/ <- wire/ <- upslink/ <- monitor/ <- monitor/builds/
# <- programs; the consoles and the installer see only common/ and wire/.
# Fails listing every include that points the wrong way.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder|what its code may include (an extended regular expression of folders)
rules=(
  "common|common"
  "wire|common|wire"
  "upslink|common|wire|upslink"
  "monitor|common|wire|upslink|monitor"
  "xconsole|common|wire|xconsole"
  "textconsole|common|wire|textconsole"
  "installer|common|wire|installer|textconsole"
)

# Every source and header suffix, and both include forms: a project folder
# named in <...> is as much a dependency as in "...".
suffixes=(cpp cc cxx c h hh hpp hxx inc ipp tcc)
folders='common|wire|upslink|monitor|xconsole|textconsole|installer|tests'
files_of() {
  local pathspecs=() suffix
  for suffix in "${suffixes[@]}"; do pathspecs+=(":(glob)$1/**/*.$suffix"); done
  git ls-files -- "${pathspecs[@]}" | sort -u
}
project_includes() {
  xargs -r grep -n -H -E "^\s*#\s*include\s*[<\"]($folders)/" || true
}

bad=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  allowed=${rule#*|}
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "layering: $hit"
    bad=1
  done < <(files_of "$folder" | project_includes |
             grep -v -E "#\s*include\s*[<\"]($allowed)/" || true)
done

# The core is the same for every build: only monitor/builds/ knows which.
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "layering: the monitor core includes a build: $hit"
  bad=1
done < <(files_of monitor | grep -v '^monitor/builds/' | project_includes |
           grep -E '#\s*include\s*[<"]monitor/builds/' || true)

[ "$bad" -eq 0 ] && echo "layering: ok"
exit "$bad"
