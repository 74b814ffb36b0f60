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

bad=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  allowed=${rule#*|}
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "layering: $hit"
    bad=1
  done < <(git ls-files -- "$folder/*.cpp" "$folder/*.h" "$folder/**/*.cpp" "$folder/**/*.h" |
             sort -u | xargs -r grep -n -E '^\s*#\s*include\s+"[^"]+/' |
             grep -v -E "#\s*include\s+\"($allowed)/" || true)
done

# The core is the same for every build: only monitor/builds/ knows which.
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "layering: the monitor core includes a build: $hit"
  bad=1
done < <(git ls-files -- ':(glob)monitor/*.cpp' ':(glob)monitor/*.h' | xargs -r grep -n -E '#\s*include\s+"monitor/builds/' || true)


[ "$bad" -eq 0 ] && echo "layering: ok"
exit "$bad"
