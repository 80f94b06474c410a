#!/usr/bin/env bash
# Makes sure the Debian packages a make goal needs are installed:
#
#   scripts/ensure-deps.sh [build|test|demo|fuzz]      (default: build)
#
# Silent and quick when everything is there. As root it installs what is
# missing (apt-get update once, then one apt-get install); as anyone else it
# prints the command to run and exits 1. Exit 2 on a wrong goal.

set -euo pipefail

goal=${1:-build}

# One need a line: "package check", where check is cmd:NAME (on PATH),
# file:PATH, or pkg (dpkg reports the package installed).
build_needs=(
    "cmake cmd:cmake"
    "make cmd:make"
    "g++ cmd:g++"
    "g++-mingw-w64-x86-64-posix cmd:x86_64-w64-mingw32-g++-posix"
    "binutils-mingw-w64-x86-64 cmd:x86_64-w64-mingw32-windres"
    "zip cmd:zip"
    # make dist's .deb: CPack asks dpkg-shlibdeps for the runtime libraries it depends on.
    "dpkg-dev cmd:dpkg-shlibdeps"
    # Its manual page, made from the program's help.
    "help2man cmd:help2man"
    # The skin's SVG sources, rendered into the button pictures at every scale.
    "librsvg2-bin cmd:rsvg-convert"
    "googletest file:/usr/src/googletest/CMakeLists.txt"
    # tessarin-cli's header-only libraries: the argument parser and the JSON writer.
    "libcli11-dev file:/usr/include/CLI/CLI.hpp"
    "nlohmann-json3-dev file:/usr/include/nlohmann/json.hpp"
    # The ONVIF layer's XML reader (the MinGW build compiles this version's Debian source) and
    # the native build's hashes and random bytes.
    "libpugixml-dev file:/usr/include/pugixml.hpp"
    "libssl-dev file:/usr/include/openssl/evp.h"
    # The end-to-end tests are Python scripts that CMake registers.
    "python3 cmd:python3"
)

# Running the Windows programs: Wine, a private X server, the tools the tests
# drive and photograph it with, the namespace tools, and the fonts the
# sandbox maps the Windows face names to.
wine_needs=(
    "wine64 file:/usr/lib/wine/wine64"
    "wine pkg"
    "xvfb cmd:Xvfb"
    "xauth cmd:xauth"
    "xdotool cmd:xdotool"
    # /usr/local/bin/convert may be a stand-in; the real tools live in /usr/bin.
    "imagemagick file:/usr/bin/import"
    "imagemagick file:/usr/bin/convert"
    "iproute2 cmd:ip"
    "util-linux cmd:unshare"
    "x11-utils cmd:xdpyinfo"
    "fontconfig cmd:fc-list"
    "fonts-liberation pkg"
    "fonts-dejavu-core pkg"
    "fonts-wqy-microhei pkg"
    # libwine only recommends the X extensions its X11 driver loads at run
    # time; without XRender, for one, text is drawn without anti-aliasing and
    # screenshots differ from machine to machine.
    "libxrender1 pkg"
    "libxrandr2 pkg"
    "libxcursor1 pkg"
    "libxi6 pkg"
    "libxinerama1 pkg"
    "libxcomposite1 pkg"
    "libxfixes3 pkg"
    "libxxf86vm1 pkg"
)

# The ONVIF peers we did not write, on the test LAN: onvif-util and the npm package "onvif" as
# clients of devsim, a WS-Discovery responder generated from gSOAP's wsdd10.h with its plugins,
# and wsdd2 as a Windows computer answering Probes.
peer_needs=(
    "onvif-tools cmd:onvif-util"
    "gsoap cmd:soapcpp2"
    "libgsoap-dev file:/usr/share/gsoap/import/wsdd10.h"
    "libgsoap-dev file:/usr/share/gsoap/plugin/wsddapi.c"
    "libgsoap-dev file:/usr/share/gsoap/plugin/wsaapi.c"
    "wsdd2 file:/usr/sbin/wsdd2"
    "nodejs cmd:node"
    "npm cmd:npm"
)

# Debian's checker on the .deb; bash-completion, for the test of the package's completion.
package_test_needs=(
    "lintian cmd:lintian"
    "bash-completion file:/usr/share/bash-completion/bash_completion"
)

# The fuzz targets are built with clang and its libFuzzer runtime.
fuzz_needs=(
    "clang cmd:clang++"
    "libclang-rt-14-dev file:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
)

case $goal in
build) needs=("${build_needs[@]}") ;;
demo) needs=("${build_needs[@]}" "${wine_needs[@]}") ;;
test)
    needs=("${build_needs[@]}" "${wine_needs[@]}" "${peer_needs[@]}" "${fuzz_needs[@]}"
           "${package_test_needs[@]}")
    ;;
fuzz) needs=("${build_needs[@]}" "${fuzz_needs[@]}") ;;
*)
    echo "usage: scripts/ensure-deps.sh [build|test|demo|fuzz]" >&2
    exit 2
    ;;
esac

# Asks dpkg once about every package with a "pkg" check.
declare -A installed=()
load_installed() {
    local -a pkgs=()
    local need name status
    for need in "${needs[@]}"; do
        [[ ${need#* } == pkg ]] && pkgs+=("${need%% *}")
    done
    ((${#pkgs[@]})) || return 0
    while read -r name status; do
        [[ $status == ii ]] && installed[${name%%:*}]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${pkgs[@]}" 2>/dev/null || true)
}

satisfied() {
    local package=${1%% *} check=${1#* }
    case $check in
    cmd:*) command -v "${check#cmd:}" >/dev/null ;;
    file:*) [[ -e ${check#file:} ]] ;;
    pkg) [[ -n ${installed[$package]:-} ]] ;;
    esac
}

missing_packages() {
    local need package
    local -A seen=()
    load_installed
    for need in "${needs[@]}"; do
        package=${need%% *}
        [[ -n ${seen[$package]:-} ]] && continue
        if ! satisfied "$need"; then
            seen[$package]=1
            printf '%s\n' "$package"
        fi
    done
}

mapfile -t missing < <(missing_packages)
((${#missing[@]})) || exit 0

install_cmd="DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if ((EUID != 0)); then
    echo "ensure-deps: missing for '$goal': ${missing[*]}. Run as root:" >&2
    echo "apt-get update && $install_cmd" >&2
    exit 1
fi

echo "ensure-deps: installing ${missing[*]}" >&2
# wsdd2's package starts its daemon, which would answer on every interface of the machine. The
# tests run it only inside the test LAN: while we install, the machine's policy (when it has
# none of its own) refuses to start any service, and a machine run by systemd does not start
# wsdd2 at boot either.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ " ${missing[*]} " == *" wsdd2 "* && ! -e $policy ]]; then
    printf '#!/bin/sh\n# ensure-deps.sh: no service starts while it installs\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
    trap 'rm -f "$policy"' EXIT
fi
# Concurrent makes may race for the dpkg lock; wait for it instead of failing.
apt_opts=(-q -o DPkg::Lock::Timeout=300)
apt-get "${apt_opts[@]}" update >&2
DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y \
    --no-install-recommends "${missing[@]}" >&2
if ((own_policy)) && [[ -d /run/systemd/system ]]; then
    systemctl disable wsdd2.service >&2 || true
fi

mapfile -t missing < <(missing_packages)
if ((${#missing[@]})); then
    echo "ensure-deps: still missing after install: ${missing[*]}" >&2
    exit 1
fi
