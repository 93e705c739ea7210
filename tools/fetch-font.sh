#!/usr/bin/env bash
# Fetch the program's font from the npm registry once, check it, and copy it to OUTPUT.
#   tools/fetch-font.sh OUTPUT
# The tarball and the extracted font are kept in a cache outside the source tree
# (QELM_CACHE_DIR, default ~/.cache/qelm-plexa), so a warm machine needs no network.
# Both the tarball and the font are checked against pinned hashes; a mismatch fails
# the build instead of packing something we did not review.
set -euo pipefail

output=${1:?usage: fetch-font.sh OUTPUT}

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
  (cd "$work" && npm pack --silent "$package" >/dev/null)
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

mkdir -p "$(dirname "$output")"
cp "$font" "$output.tmp.$$"
mv "$output.tmp.$$" "$output"
