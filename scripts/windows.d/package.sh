# The programs laid out with what they need on Windows, then a zip and a setup program of them;
# sourced by scripts/windows.

# The programs a Windows package holds; labeller-cli runs labeller-timeline from beside itself.
windows_programs=(labeller-tester.exe labeller-cli.exe labeller-timeline.exe)

# A folder named on the command line, as an absolute path.
from_caller() {
    case $1 in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$called_from/$1" ;;
    esac
}

# The Qt the programs were built against, which must be there already: packaging never builds it.
built_qt() {
    qt_options
    if [ ! -f "$qt/.stamp" ] || [ "$(cat "$qt/.stamp")" != "$qt_stamp" ]; then
        echo "No current Qt $qt_version for Windows in $qt: run scripts/windows first" >&2
        exit 1
    fi
}

# The DLLs a Windows program or DLL imports, by the names it asks for.
imports_of() {
    "$mingw-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p'
}

# Where a DLL that FILE imports comes from, among the folders given after them: Qt's own, then
# the compiler's runtime, found where the compiler finds it to link. Nothing for one of Windows'
# own, known by the import library mingw-w64 has for it (libkernel32.a for KERNEL32.dll), or by
# being an API set (api-ms-win-*), which Windows' loader resolves itself. Any other is an error
# here rather than a program that will not start on the user's machine.
find_windows_dll() {
    local name=$1 file=$2 folder found
    shift 2
    case ${name,,} in api-ms-win-* | ext-ms-*) return 0 ;; esac
    for folder in "$@"; do
        found=$(find "$folder" -maxdepth 1 -type f -iname "$name" -print -quit)
        if [ -n "$found" ]; then
            printf '%s\n' "$found"
            return 0
        fi
    done
    found=$("$mingw-g++-posix" -print-file-name="$name")
    if [ "$found" != "$name" ] && [ -f "$found" ]; then
        realpath "$found"
        return 0
    fi
    found=$("$mingw-g++-posix" -print-file-name="lib$(tr '[:upper:]' '[:lower:]' <<<"${name%.*}").a")
    [[ $found == /* ]] && return 0
    echo "$file needs $name, which is neither Qt's, the compiler's, nor Windows' own" >&2
    case $name in
        Qt6*) echo "(a Qt module that the Qt in $qt was built without?)" >&2 ;;
    esac
    return 1
}

# Every DLL the given programs and plugins need, directly or through another, as paths, each
# once; Windows' own left out. The folders to look in come first, ended by --.
windows_dlls_of() {
    local folders=()
    while [ "$1" != -- ]; do
        folders+=("$1")
        shift
    done
    shift
    local -A seen=()
    local queue=("$@") file name path
    while ((${#queue[@]})); do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r name; do
            [ -z "${seen[${name,,}]:-}" ] || continue
            seen[${name,,}]=1
            path=$(find_windows_dll "$name" "$file" "${folders[@]}") || return 1
            [ -n "$path" ] || continue
            printf '%s\n' "$path"
            queue+=("$path")
        done < <(imports_of "$file")
    done
}

# BIN's programs in OUT, with what they need to run on a Windows machine that has no Qt: Qt's
# DLLs and the compiler's runtime that they import, the plugins Qt loads by name at run time,
# the README and the copyright. OUT is replaced, but only if it is an earlier one.
stage_windows() {
    local bin out start=$SECONDS
    bin=$(from_caller "$1")
    out=$(from_caller "$2")
    built_qt
    local programs=() program
    for program in "${windows_programs[@]}"; do
        if [ ! -f "$bin/$program" ]; then
            echo "No $program in $bin" >&2
            exit 1
        fi
        programs+=("$bin/$program")
    done
    if [ -e "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/labeller-tester.exe" ]; then
        echo "$out is in the way and is not a staged tester: not replacing it" >&2
        exit 1
    fi
    # Qt's DLLs before any copy of them beside the programs; a DLL of the programs' own, if they
    # ever have one, from beside them.
    local folders=("$qt/bin" "$bin") dlls
    dlls=$(windows_dlls_of "${folders[@]}" -- "${programs[@]}")
    # No program imports a plugin: Qt looks for it by name. The platforms for whatever uses Qt
    # Gui: windows for the desktop, offscreen for a machine without one (-platform offscreen).
    # The styles, the native look among them, for whatever uses Qt Widgets.
    local plugins=()
    if grep -qi '/Qt6Gui\.dll$' <<<"$dlls"; then
        plugins+=("$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll")
    fi
    if grep -qi '/Qt6Widgets\.dll$' <<<"$dlls"; then
        local styles=()
        mapfile -t styles < <(find "$qt/plugins/styles" -name '*.dll' | LC_ALL=C sort)
        plugins+=("${styles[@]}")
    fi
    dlls=$(windows_dlls_of "${folders[@]}" -- "${programs[@]}" "${plugins[@]}")

    rm -rf "$out"
    mkdir -p "$out"
    cp "${programs[@]}" "$out/"
    local dll plugin
    while read -r dll; do
        [ -n "$dll" ] || continue
        cp "$dll" "$out/"
    done <<<"$dlls"
    for plugin in "${plugins[@]}"; do
        mkdir -p "$out/$(basename "$(dirname "$plugin")")"
        cp "$plugin" "$out/$(basename "$(dirname "$plugin")")/"
    done
    # Stripped as the Debian package's are: Qt's DLLs keep their debugging sections otherwise,
    # a third of their size.
    find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$mingw-strip" --strip-unneeded {} +
    # No qt.conf: Qt takes the folder its DLL is in for its prefix, and always looks for plugins
    # in the program's folder as well.
    cp README.md "$out/README.md"
    mkdir -p "$out/examples"
    cp examples/*.dwn examples/*.plan "$out/examples/"
    # With Windows' line ends, as the installer's licence page shows it too.
    sed 's/$/\r/' dist/copyright >"$out/copyright.txt"
    local took=$((SECONDS - start))
    echo "Staged for Windows in ${took}s: $(size_of "$out") in $out"
    (cd "$out" && find . -type f -printf '  %P\n' | LC_ALL=C sort)
}

# VERSION as the four numbers a Windows file version is made of: 0.1 as 0.1.0.0.
windows_file_version() {
    local numbers=() IFS=.
    read -ra numbers <<<"${1%%[^0-9.]*}"
    while ((${#numbers[@]} < 4)); do numbers+=(0); done
    printf '%s\n' "${numbers[*]:0:4}"
}

# A path or text inside an NSIS string in double quotes.
nsis_quote() {
    local text=${1//\$/\$\$}
    printf '%s\n' "${text//\"/\$\\\"}"
}

# The NSIS lines installing every file of STAGED into INSTALL, and apart, in REMOVE, those
# removing each again, then each folder made for them once it is empty: both from one listing,
# so that the uninstaller removes exactly what the installer put there and nothing else.
nsis_file_lists() {
    local staged=$1 install=$2 remove=$3 folder file inside
    : >"$install"
    : >"$remove"
    # shellcheck disable=SC2016 # $INSTDIR is NSIS's, not ours
    while read -r folder; do
        inside=${folder:+\\${folder//\//\\}}
        printf 'SetOutPath "$INSTDIR%s"\n' "$(nsis_quote "$inside")" >>"$install"
        while read -r file; do
            printf 'File "%s"\n' "$(nsis_quote "$staged/${folder:+$folder/}$file")" >>"$install"
            printf 'Delete "$INSTDIR%s\\%s"\n' "$(nsis_quote "$inside")" "$(nsis_quote "$file")" >>"$remove"
        done < <(find "$staged/$folder" -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
    done < <(find "$staged" -type d -printf '%P\n' | LC_ALL=C sort)
    # Deepest first: a folder goes only once what is in it has.
    # shellcheck disable=SC2016
    while read -r folder; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(nsis_quote "${folder//\//\\}")" >>"$remove"
    done < <(find "$staged" -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r)
}

# The tester's icon for Windows from its PNGs, each kept as a PNG inside the .ico, which
# Windows reads since Vista; the smaller sizes Windows makes from the 48-pixel one.
windows_icon() {
    perl -e '
        my @images;
        for my $name (@ARGV) {
            open my $in, "<:raw", $name or die "$name: $!\n";
            local $/;
            my $png = <$in>;
            substr($png, 0, 8) eq "\x89PNG\r\n\x1a\n" or die "$name: not a PNG\n";
            my ($width, $height) = unpack "NN", substr($png, 16, 8);
            push @images, [$width, $height, $png];
        }
        @images = sort { $a->[0] <=> $b->[0] } @images;
        binmode STDOUT;
        print pack "vvv", 0, 1, scalar @images;
        my $offset = 6 + 16 * @images;
        for (@images) {
            my ($width, $height, $png) = @$_;
            # 0 stands for 256, the largest an entry can say.
            print pack "CCCCvvVV", $width % 256, $height % 256, 0, 0, 1, 32, length $png, $offset;
            $offset += length $png;
        }
        print map { $_->[2] } @images;
    ' dist/icons/labeller-tester-*.png >"$1"
}

# STAGED (as stage_windows left it) in OUT as labeller-tester-VERSION-windows.zip, to unpack
# and run where nothing may be installed, and labeller-tester-setup-VERSION.exe, its installer
# (dist/windows/labeller-tester.nsi).
package_windows() {
    local staged version out start=$SECONDS
    staged=$(from_caller "$1")
    version=$2
    out=$(from_caller "$3")
    if [ ! -f "$staged/labeller-tester.exe" ]; then
        echo "$staged is not a staged tester: run scripts/windows stage first" >&2
        exit 1
    fi
    # The version goes into file names and the installer's script as it is.
    if [[ ! $version =~ ^[0-9][0-9A-Za-z.+~-]*$ ]]; then
        echo "Not a version: $version" >&2
        exit 1
    fi
    local name=labeller-tester-$version
    local zip=$out/$name-windows.zip setup=$out/labeller-tester-setup-$version.exe
    local work=$out/.packaging-$name
    rm -rf "$work"
    mkdir -p "$work"

    # One folder in the zip, so that unpacking it spills nothing beside.
    cp -r "$staged" "$work/$name"
    rm -f "$zip"
    (cd "$work" && zip -q -r -9 -X "$zip" "$name")

    nsis_file_lists "$staged" "$work/install.nsh" "$work/remove.nsh"
    windows_icon "$work/labeller-tester.ico"
    local size_kb
    size_kb=$(du -sk --apparent-size "$staged" | cut -f1)
    if ! makensis -V2 -WX -DVERSION="$version" -DVI_VERSION="$(windows_file_version "$version")" \
             -DINSTALL_FILES="$work/install.nsh" -DREMOVE_FILES="$work/remove.nsh" \
             -DCOPYRIGHT="$staged/copyright.txt" -DICON="$work/labeller-tester.ico" \
             -DSIZE_KB="$size_kb" -DOUTFILE="$setup" dist/windows/labeller-tester.nsi \
             >"$work/makensis.log" 2>&1; then
        cat "$work/makensis.log" >&2
        echo "makensis failed; what it was given is in $work" >&2
        exit 1
    fi
    rm -rf "$work"
    local took=$((SECONDS - start))
    echo "Packaged for Windows in ${took}s:"
    echo "  $zip ($(size_of "$zip"))"
    echo "  $setup ($(size_of "$setup"))"
}
