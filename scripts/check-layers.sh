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

# Inside the core, modules (a header and its source) include each other one
# way too: no loop of includes. These includes still close a loop and are
# to be undone; none may be added.
known_back_includes=(
  "alerts>config"        # the alert delay of the power failure is WinkTime
  "segments>schedule"    # the schedule files load and reset together
  "router>network"       # replies and the sender of a request
  "sender_auth>network"  # the ring line of a refused sender
  "network>group"        # group datagrams at intake
)
module_edges() {
  local file from to
  while IFS= read -r file; do
    from=$(basename "${file%.*}")
    { grep -h -o -E '^\s*#\s*include\s*"monitor/[a-z0-9_]+\.h"' "$file" || true; } |
      sed -E 's|.*"monitor/([a-z0-9_]+)\.h"|\1|' |
      while IFS= read -r to; do
        [ "$to" = "$from" ] && continue
        printf '%s>%s\n' "$from" "$to"
      done
  done < <(files_of monitor | grep -v '^monitor/builds/')
}
loop=$(module_edges | sort -u |
  { grep -v -x -F -f <(printf '%s\n' "${known_back_includes[@]}") || true; } |
  awk -F'>' '
    { node[$1]; node[$2]; from[++edges] = $1; to[edges] = $2 }
    END {
      # Take away every module that includes none left, or that none left
      # includes; what stays is in a loop.
      do {
        gone = 0
        for (n in node) { outs[n] = 0; ins[n] = 0 }
        for (e = 1; e <= edges; e++)
          if ((from[e] in node) && (to[e] in node)) { outs[from[e]]++; ins[to[e]]++ }
        for (n in node)
          if (!outs[n] || !ins[n]) { delete node[n]; gone = 1 }
      } while (gone)
      for (n in node) printf "%s ", n
    }')
if [ -n "$loop" ]; then
  echo "layering: monitor modules that include each other in a loop: $loop"
  bad=1
fi

[ "$bad" -eq 0 ] && echo "layering: ok"
exit "$bad"
