#!/usr/bin/env bash
# fetch-source.sh VERSION DEST LOG: downloads Debian's source package qt6-base
# at VERSION into the directory DEST, which appears only once the download is
# complete. apt's own output goes to LOG.
#
# apt fetches sources only through deb-src entries. Those are made from the
# system's own deb entries whose Release file says "Origin: Debian", in a
# sources list, state and cache of our own; the system's configuration is left
# as it is. Other repositories on the machine (a vendor's with its own keyring,
# a local flat one, one without sources) are left out: their options would be
# lost on the way and Qt's source is not theirs to give.
set -euo pipefail

if (($# != 3)); then
    echo "usage: $0 VERSION DEST LOG" >&2
    exit 2
fi
version=$1 dest=$2 log=$3

say() { echo "Qt for Windows: $*" >&2; }

parent=$(dirname "$dest")
mkdir -p "$parent"
apt_dir=$(mktemp -d "$parent/apt.XXXXXX")
trap 'rm -rf "$apt_dir"' EXIT
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/files"

# A flat repository has no component; apt leaves the placeholder as it is.
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Identifier: Packages' 'Origin: Debian' \
    | sed 's/ \$(COMPONENT)$//' | sort -u | sed 's/^/deb-src /' >"$apt_dir/sources.list"
if [[ ! -s $apt_dir/sources.list ]]; then
    say "the system's apt configuration names no archive whose Release file says" \
        "'Origin: Debian', or apt has not read it yet; 'sudo apt-get update' reads" \
        "the archives it names"
    exit 1
fi
{
    echo "== Debian's source package qt6-base $version, from:"
    cat "$apt_dir/sources.list"
} >>"$log"

apt_options=(
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
)
for step in "update --error-on=any" "source --download-only qt6-base=$version"; do
    before=$(wc -l <"$log")
    # shellcheck disable=SC2086 # the step is two or three words on purpose
    if ! (cd "$apt_dir/files" && apt-get "${apt_options[@]}" $step) >>"$log" 2>&1; then
        # What apt itself said is the best account of what went wrong: its
        # errors, each failed item with the reason indented under it (for a
        # refused signature, the missing key; the error alone then says only
        # that the archive "is not signed"), and its warnings, less the note
        # that a download ran outside apt's sandbox, which is no failure.
        said=$(tail -n +"$((before + 1))" "$log" | awk '
            /^(E|Err|W):/ { kept = !/^W: Download is performed unsandboxed/; if (kept) print; next }
            /^ / { if (kept) print; next }
            { kept = 0 }')
        [[ -n $said ]] || said=$(tail -n 15 "$log")
        echo "$said" >&2
        say "could not download the source package qt6-base $version: 'apt-get $step'" \
            "failed with the message above. Nothing was kept; the same command again retries." \
            "The whole log is $log"
        exit 1
    fi
done
mv -T "$apt_dir/files" "$dest"
