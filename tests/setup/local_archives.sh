# Local apt archives for the tests of tools/qt-windows, sourced by them. apt
# reads file: archives with no network, so a machine's set of sources, Debian's
# and others, can be staged in a directory of the test's own and handed to apt
# through APT_CONFIG, leaving the system's configuration alone.

# fail MESSAGE...: ends the test with its reason.
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# hash_lines ALGORITHM DIR FILE...: the lines of a Release file's checksum field.
hash_lines() {
    local algorithm=$1 dir=$2 file
    shift 2
    for file in "$@"; do
        printf ' %s %s %s\n' "$("${algorithm}sum" "$dir/$file" | cut -d' ' -f1)" \
            "$(stat -c %s "$dir/$file")" "$file"
    done
}

# new_key HOME: a signing key in the gpg home HOME; its public half is
# HOME/public.gpg.
new_key() {
    local home=$1
    mkdir -p "$home"
    chmod 700 "$home"
    GNUPGHOME=$home gpg --batch --quiet --passphrase '' \
        --quick-gen-key "Velmora test archive <archive@example.invalid>" ed25519 sign never
    GNUPGHOME=$home gpg --batch --quiet --export >"$home/public.gpg"
}

# release DIR ORIGIN [KEYHOME]: the Release file of an archive whose index files
# are in DIR, with DIR/InRelease signed by KEYHOME's key when given.
release() {
    local dir=$1 origin=$2 keyhome=${3:-} files
    mapfile -t files < <(cd "$dir" && find . -name Packages -o -name Sources | sed 's|^\./||' | sort)
    {
        echo "Origin: $origin"
        echo "Label: $origin"
        echo "Suite: stable"
        echo "Codename: stable"
        # A flat archive (no dists/) has no components.
        [[ $dir != */dists/* ]] || echo "Components: main"
        echo "Architectures: $(dpkg --print-architecture)"
        echo "Date: $(LC_ALL=C date -u -R)"
        echo "MD5Sum:"
        hash_lines md5 "$dir" "${files[@]}"
        echo "SHA256:"
        hash_lines sha256 "$dir" "${files[@]}"
    } >"$dir/Release"
    if [[ -n $keyhome ]]; then
        GNUPGHOME=$keyhome gpg --batch --quiet --yes --clearsign -o "$dir/InRelease" "$dir/Release"
    fi
}

# packages_index FILE: a package index listing one package. apt keeps no
# index that is empty, and then does not count the entry's archive among those
# it has read.
packages_index() {
    mkdir -p "$(dirname "$1")"
    cat >"$1" <<EOF
Package: velmora-test-package
Version: 1.0
Architecture: all
Maintainer: Velmora tests <tests@example.invalid>
Filename: pool/velmora-test-package_1.0_all.deb
Size: 1
SHA256: 0000000000000000000000000000000000000000000000000000000000000000
Description: stands in for an archive's packages

EOF
}

# binary_archive DIR ORIGIN [KEYHOME]: a dists/stable archive with a package
# index and whatever sources DIR already holds.
binary_archive() {
    local dir=$1
    packages_index "$dir/dists/stable/main/binary-$(dpkg --print-architecture)/Packages"
    release "$dir/dists/stable" "${@:2}"
}

# source_package DIR NAME VERSION: a source package with an upstream tarball
# and a Debian tarball in DIR's pool, and DIR's Sources index listing it.
source_package() {
    local dir=$1 name=$2 version=$3
    local upstream=${version%-*} pool=pool/main/${2:0:1}/$2 files entry
    mkdir -p "$dir/$pool" "$dir/dists/stable/main/source"
    echo "upstream $name $upstream" | xz >"$dir/$pool/${name}_$upstream.orig.tar.xz"
    echo "debian $name $version" | xz >"$dir/$pool/${name}_$version.debian.tar.xz"
    files=("${name}_$upstream.orig.tar.xz" "${name}_$version.debian.tar.xz")
    {
        echo "Format: 3.0 (quilt)"
        echo "Source: $name"
        echo "Version: $version"
        echo "Checksums-Sha256:"
        hash_lines sha256 "$dir/$pool" "${files[@]}"
    } >"$dir/$pool/${name}_$version.dsc"
    files+=("${name}_$version.dsc")
    entry=$(
        echo "Package: $name"
        echo "Binary: $name-dev"
        echo "Version: $version"
        echo "Maintainer: Velmora tests <tests@example.invalid>"
        echo "Architecture: any"
        echo "Format: 3.0 (quilt)"
        echo "Directory: $pool"
        echo "Files:"
        hash_lines md5 "$dir/$pool" "${files[@]}"
        echo "Checksums-Sha256:"
        hash_lines sha256 "$dir/$pool" "${files[@]}"
    )
    echo "$entry" >>"$dir/dists/stable/main/source/Sources"
    echo >>"$dir/dists/stable/main/source/Sources"
}

# apt_config DIR SOURCES_LIST: an apt configuration in DIR that reads only
# SOURCES_LIST, trusts only the keys in DIR/trusted.gpg.d and keeps its state
# in DIR; its path is printed.
apt_config() {
    local dir=$1 list=$2
    mkdir -p "$dir/trusted.gpg.d" "$dir/lists/partial" "$dir/cache/archives/partial"
    cat >"$dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$list";
Dir::Etc::sourceparts "-";
Dir::Etc::trusted "$dir/trusted.gpg";
Dir::Etc::trustedparts "$dir/trusted.gpg.d";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
EOF
    echo "$dir/apt.conf"
}
