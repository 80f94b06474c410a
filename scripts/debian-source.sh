#!/usr/bin/env bash
# Unpacks the source of one Debian package, Debian's patches applied, for a build that compiles
# it in (the MinGW build has no Debian -dev packages to link):
#
#   scripts/debian-source.sh PACKAGE VERSION DEST
#
# The deb-src list is a temporary one given to apt-get, so the machine's own lists stay as they
# are. DEST is replaced only once the unpacked tree is whole.

set -euo pipefail

package=${1:?package}
version=${2:?version}
dest=${3:?destination}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
             -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" -qq update
(cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version")
dpkg-source --no-check -x "$work/${package}_${version}.dsc" "$work/tree" >/dev/null
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$work/tree" "$dest"
