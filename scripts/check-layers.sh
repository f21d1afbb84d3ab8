#!/bin/sh
# Refuses an include that runs against the layers of src/: a folder may
# include its own headers and those of the folders below it, and nothing
# under src/ includes test support (only the *_test.cc files do).
#   scripts/check-layers.sh [source root]
set -eu
root="${1:-$(dirname "$0")/..}"
cd "$root/src"

# Each folder, and the folders it may include beside its own.
below() {
  case "$1" in
    platform) echo "" ;;
    registry) echo "platform" ;;
    proc) echo "platform" ;;
    diag) echo "registry platform" ;;
    state) echo "diag proc registry platform" ;;
    job) echo "state diag proc registry platform" ;;
    run) echo "job state diag proc registry platform" ;;
    *) echo "?" ;;
  esac
}

status=0
for file in */*.h */*.cc; do
  folder="${file%%/*}"
  allowed="$folder $(below "$folder")"
  case "$allowed" in *"?"*)
    echo "$file: folder $folder has no place in the layers" >&2
    status=1
    continue ;;
  esac
  case "$file" in *_test.cc) test=yes ;; *) test=no ;; esac
  # Quoted includes only: "folder/name.h", or a bare "name.h" of test support.
  for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    case "$included" in
      */*)
        target="${included%%/*}"
        ok=no
        for layer in $allowed; do [ "$layer" = "$target" ] && ok=yes; done
        if [ "$ok" = no ]; then
          echo "$file: includes $included, above its layer" >&2
          status=1
        fi ;;
      version.h) ;;  # made by the build from the project's version
      *)
        if [ "$test" = no ]; then
          echo "$file: includes $included, which is not product code" >&2
          status=1
        fi ;;
    esac
  done
done
[ "$status" -eq 0 ] && echo "layers: every include runs downward"
exit "$status"
