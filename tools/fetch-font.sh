#!/usr/bin/env bash
# Fetch the program's font from the npm registry once, check it, and copy it to OUTPUT.
#   tools/fetch-font.sh [OUTPUT]     without OUTPUT: only make sure the cache holds it
# The tarball and the extracted font are kept in a cache outside the source tree
# (QELM_CACHE_DIR, default ~/.cache/qelm-plexa), so a warm machine needs no network.
# Both the tarball and the font are checked against pinned hashes; a mismatch fails
# the build instead of packing something we did not review.
set -euo pipefail

output=${1:-}

package="@expo-google-fonts/montserrat@0.4.2"
tarball_sha256=27dfd624c74ba3240597a643d580ea8fe043eda17aceeee50364e08d542cd78e
member=package/500Medium/Montserrat_500Medium.ttf
font_sha256=cd161cba3a3cdcf68ad721920fcd164c87e7b7cc9e6bad510278c3fa378d91d2

cache=${QELM_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/qelm-plexa}
font="$cache/Montserrat_500Medium.ttf"

hash_of() { sha256sum "$1" | cut -d' ' -f1; }

if [ ! -f "$font" ] || [ "$(hash_of "$font")" != "$font_sha256" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Without a network npm would retry for minutes: one attempt, a short time-out.
  if ! command -v npm >/dev/null || ! (cd "$work" && npm pack --silent --fetch-retries=0 --fetch-timeout=20000 \
      "$package" >/dev/null 2>"$work/npm.log"); then
    [ -s "$work/npm.log" ] && tail -5 "$work/npm.log" >&2
    cat >&2 <<EOF
fetch-font: cannot fetch the font $package from the npm registry
(no npm on the PATH, or no network). Either build once with a network
connection, or place the file Montserrat_500Medium.ttf of that package
(sha256 $font_sha256) at
  $font
and build again.
EOF
    exit 1
  fi
  tgz=$(ls "$work"/*.tgz)
  if [ "$(hash_of "$tgz")" != "$tarball_sha256" ]; then
    echo "fetch-font: $package tarball has an unexpected sha256: $(hash_of "$tgz")" >&2
    exit 1
  fi
  tar -xzf "$tgz" -C "$work" "$member"
  if [ "$(hash_of "$work/$member")" != "$font_sha256" ]; then
    echo "fetch-font: $member has an unexpected sha256" >&2
    exit 1
  fi
  mv "$work/$member" "$font.tmp.$$"
  mv "$font.tmp.$$" "$font"
fi

[ -n "$output" ] || exit 0
mkdir -p "$(dirname "$output")"
cp "$font" "$output.tmp.$$"
mv "$output.tmp.$$" "$output"
