#!/usr/bin/env bash
# fetch_source_test.sh FETCH_SCRIPT: Qt's source comes from Debian's archives
# alone on a machine whose apt also names third-party repositories of every
# kind seen on desktops, and a failed download says what apt said. Offline:
# local file: archives stand in for all of them.
set -euo pipefail
fetch=$1
. "$(dirname "$0")/local_archives.sh"

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

# The archive standing in for Debian's: signed by a key the system trusts
# (as Debian's keys are, in trusted.gpg.d), with the source package in it.
new_key "$t/debian-key"
source_package "$t/debian" qt6-base 1.0-1
binary_archive "$t/debian" Debian "$t/debian-key"
# A vendor's, signed by a keyring named in its entry alone.
new_key "$t/vendor-key"
binary_archive "$t/vendor" Vendor "$t/vendor-key"
# A local flat one and an unsigned one, trusted by their entries' options.
# Neither publishes sources.
mkdir -p "$t/flat"
packages_index "$t/flat/Packages"
release "$t/flat" Local
binary_archive "$t/unsigned" Local

cat >"$t/sources.list" <<EOF
deb [signed-by=$t/vendor-key/public.gpg] file:$t/vendor stable main
deb file:$t/debian stable main
deb [trusted=yes] file:$t/flat ./
deb [trusted=yes] file:$t/unsigned stable main
EOF
export APT_CONFIG
APT_CONFIG=$(apt_config "$t/system" "$t/sources.list")
cp "$t/debian-key/public.gpg" "$t/system/trusted.gpg.d/debian.gpg"
# The system's own update, which reads every entry with its options.
apt-get update --error-on=any >"$t/system-update.log" 2>&1 \
    || fail "the staged system's own apt-get update failed: $(cat "$t/system-update.log")"

echo "== the source comes from the Debian archive alone"
"$fetch" 1.0-1 "$t/downloads/qt6-base_1.0-1" "$t/fetch.log" \
    || fail "the download failed; its log: $(cat "$t/fetch.log")"
for file in qt6-base_1.0-1.dsc qt6-base_1.0.orig.tar.xz qt6-base_1.0-1.debian.tar.xz; do
    cmp "$t/debian/pool/main/q/qt6-base/$file" "$t/downloads/qt6-base_1.0-1/$file" \
        || fail "$file did not arrive as the archive holds it"
done
used=$(grep '^deb-src ' "$t/fetch.log")
[[ $used == "deb-src file:$t/debian/ stable main" ]] \
    || fail "the derived sources list is not the Debian archive alone: $used"
leftovers=$(find "$t/downloads" -mindepth 1 -maxdepth 1 ! -name qt6-base_1.0-1)
[[ -z $leftovers ]] || fail "the download left behind: $leftovers"

# expect_failure WHAT DEST VERSION EXPECTED...: the download fails, shows a line
# matching each EXPECTED (apt's own words), sends nobody to the network, and
# leaves nothing behind.
expect_failure() {
    local what=$1 dest=$2 version=$3 status=0 expected
    shift 3
    echo "== $what"
    "$fetch" "$version" "$dest" "$t/fail.log" 2>"$t/fail.err" || status=$?
    ((status == 1)) || fail "$what: exit code $status, not 1; it said: $(cat "$t/fail.err")"
    for expected in "$@"; do
        grep -q -E "$expected" "$t/fail.err" \
            || fail "$what: apt's words ($expected) are missing: $(cat "$t/fail.err")"
    done
    ! grep -q reachable "$t/fail.err" || fail "$what: the message guesses at the network"
    [[ ! -e $dest ]] || fail "$what: $dest was made"
    leftovers=$(find "$(dirname "$dest")" -mindepth 1 -maxdepth 1 -name 'apt.*')
    [[ -z $leftovers ]] || fail "$what: left behind: $leftovers"
}

expect_failure "a version the archive does not have" "$t/downloads/qt6-base_9.9-9" 9.9-9 \
    "^E: .*9\.9-9"

mv "$t/debian/dists" "$t/debian/dists.gone"
expect_failure "a Debian archive that has gone away" "$t/downloads/qt6-base_1.0-1b" 1.0-1 \
    "^E: .*(Release|InRelease)"
mv "$t/debian/dists.gone" "$t/debian/dists"

# A Debian archive whose key only its entry's signed-by= names: the derived
# entry carries no options, so apt refuses the signature, and the reason it
# gives must come with its error, not only the verdict that the archive "is
# not signed".
rm "$t/system/trusted.gpg.d/debian.gpg"
sed -i "s|^deb file:$t/debian |deb [signed-by=$t/debian-key/public.gpg] file:$t/debian |" \
    "$t/sources.list"
apt-get update --error-on=any >"$t/system-update.log" 2>&1 \
    || fail "the staged system's update with signed-by= failed: $(cat "$t/system-update.log")"
expect_failure "a Debian archive keyed only by its entry's signed-by=" \
    "$t/downloads/qt6-base_1.0-1d" 1.0-1 "^E: .*is not signed" "NO_PUBKEY"

sed -i '/debian/d' "$t/sources.list"
apt-get update --error-on=any >"$t/system-update.log" 2>&1 \
    || fail "the staged system's update without Debian failed: $(cat "$t/system-update.log")"
expect_failure "no Debian archive among the system's sources" "$t/downloads/qt6-base_1.0-1c" 1.0-1 \
    "names no archive whose Release file says 'Origin: Debian'"

echo "All passed."
