# Qt's base for Windows, built once from Debian's source into the cache; sourced by
# scripts/windows.

have_qt_source_index() {
    apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base$'
}

# apt-get source needs the archive's source index, which a Debian machine seldom has: it gets
# deb-src entries copied from the deb entries of the release's own archive (those naming the
# release's suites with "main"), so that third-party archives, which often serve no source,
# are left alone.
add_source_index() {
    have_qt_source_index && return 0
    local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
    local ours=/etc/apt/sources.list.d/labeller-tester-src
    if grep -qsE '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' "${lists[@]}"; then
        $sudo apt-get -o DPkg::Lock::Timeout=600 update
        have_qt_source_index && return 0
        if [ -e "$ours.sources" ] || [ -e "$ours.list" ]; then
            echo "apt has no source of qt6-base, even with $ours.*" >&2
            exit 1
        fi
    fi
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    local deb822 list deb822_files
    deb822_files=(/etc/apt/sources.list.d/*.sources)
    [ -e "${deb822_files[0]}" ] || deb822_files=()
    # A deb822 stanza is kept whole (a Signed-By may run over several lines) with its Types
    # made deb-src and its suites narrowed to the release's own.
    deb822=$(awk -v codename="$codename" '
        function flush() {
            if (is_deb && suites != "" && has_main && enabled)
                printf "%sTypes: deb-src\nSuites:%s\n%s", (printed++ ? "\n" : ""), suites, body
            body = ""; suites = ""; is_deb = 0; has_main = 0; enabled = 1; field = ""
        }
        BEGIN { enabled = 1 }
        FNR == 1 { flush() }
        /^[[:space:]]*$/ { flush(); next }
        /^#/ { next }
        /^[^[:space:]]/ { field = tolower($1) }
        field == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1; next }
        field == "suites:" {
            for (i = (/^[^[:space:]]/ ? 2 : 1); i <= NF; i++)
                if ($i == codename || index($i, codename "-") == 1) suites = suites " " $i
            next
        }
        field == "enabled:" { if (tolower($2) == "no") enabled = 0; next }
        field == "components:" { for (i = 1; i <= NF; i++) if ($i == "main") has_main = 1 }
        { body = body $0 "\n" }
        END { flush() }
    ' /dev/null "${deb822_files[@]}")
    list=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v codename="$codename" '
        $1 != "deb" { next }
        {
            i = 2
            if ($2 ~ /^\[/) while ($i !~ /\]$/) i++
            if ($2 ~ /^\[/) i++
            suite = $(i + 1)
            if (suite != codename && index(suite, codename "-") != 1) next
            for (j = i + 2; j <= NF; j++) if ($j == "main") { sub(/^deb/, "deb-src"); print; next }
        }
    ' || true)
    if [ -z "$deb822" ] && [ -z "$list" ]; then
        echo "No deb entry for Debian $codename's own archive, to add its source index beside" >&2
        exit 1
    fi
    if [ -n "$deb822" ]; then
        echo "Adding $ours.sources:"
        printf '%s\n' "$deb822" | $sudo tee "$ours.sources"
    fi
    if [ -n "$list" ]; then
        echo "Adding $ours.list:"
        printf '%s\n' "$list" | $sudo tee "$ours.list"
    fi
    $sudo apt-get -o DPkg::Lock::Timeout=600 update
    if ! have_qt_source_index; then
        echo "apt has no source of qt6-base, even with $ours.*" >&2
        exit 1
    fi
}

# A folder in the cache this user may write, made with sudo the first time when it must be.
cache_folder() {
    mkdir -p "$1" 2>/dev/null || { $sudo mkdir -p "$1" && $sudo chown "$(id -u):$(id -g)" "$1"; }
}

size_of() {
    du -sh "$1" | cut -f1
}

# What decides whether a built Qt is current: its version, its configure options and the
# toolchain file's content (rather than its path, which differs from one clone to another).
qt_options() {
    local multiarch
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    # Only what the programs and their tests use: Core, Gui, Widgets and Test, the windows and
    # offscreen platforms (the latter draws with FreeType) and PNG pictures. Every module left
    # out is build time saved on a two-core machine.
    qt_configure=(-release -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
                  -no-opengl -no-dbus -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -qt-freetype
                  -qt-harfbuzz -no-feature-network -no-feature-sql -no-feature-xml
                  -no-feature-printsupport -no-feature-concurrent
                  -no-feature-vulkan)
    # wintab.h is not in Debian's tarball of Qt, so no tablet events.
    qt_cmake=(-DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" -DFEATURE_tabletevent=OFF)
    qt_stamp=$(printf '%s\n' "Qt $qt_version" "configure ${qt_configure[*]} -- ${qt_cmake[*]}" \
        "toolchain $(sha256sum <"$toolchain" | cut -d' ' -f1)")
    qt=${WINDOWS_QT:-$cache/qt-$qt_version-$(sha256sum <<<"$qt_stamp" | cut -c1-12)}
}

find_qt_source() {
    local found=("$1"/qt6-base_"$qt_version"[+-]*.dsc)
    qt_dsc=""
    [ ! -e "${found[-1]}" ] || qt_dsc=${found[-1]}
}

# Debian's source of qt6-base, downloaded into the cache once.
fetch_qt_source() {
    local sources=$cache/source
    cache_folder "$sources"
    find_qt_source "$sources"
    [ -z "$qt_dsc" ] || return 0
    add_source_index
    echo "Downloading Debian's source of qt6-base into $sources"
    # apt's own user must be able to write there, or it warns that it downloads as root.
    [ "$(id -u)" -ne 0 ] || chown _apt "$sources" 2>/dev/null || true
    (cd "$sources" && apt-get source --download-only qt6-base)
    [ "$(id -u)" -ne 0 ] || chown root "$sources" 2>/dev/null || true
    find_qt_source "$sources"
    if [ -z "$qt_dsc" ]; then
        echo "Debian's source of qt6-base is not Qt $qt_version:" "$sources"/*.dsc >&2
        exit 1
    fi
}

build_qt() {
    qt_options
    if [ -f "$qt/.stamp" ] && [ "$(cat "$qt/.stamp")" = "$qt_stamp" ]; then
        echo "Qt $qt_version for Windows is current in $qt ($(size_of "$qt")): not building it again"
        return 0
    fi
    local start=$SECONDS
    echo "Building Qt $qt_version for Windows into $qt"
    cache_folder "$cache"
    fetch_qt_source
    # The build happens beside the cache and the result is moved into place only once it is
    # whole, with the stamp written last, so that an interrupted build never looks current.
    local work log
    work=$cache/.building-$(basename "$qt")
    log=$cache/$(basename "$qt").log
    rm -rf "$work"
    mkdir -p "$work/build"
    # Debian's patches are applied too: they carry its security fixes.
    dpkg-source --no-check -x "$qt_dsc" "$work/source" >"$log" 2>&1
    echo "Configuring and building on $(nproc) cores (the log is $log)"
    if ! (cd "$work/build" &&
          "$work/source/configure" -prefix "$qt" "${qt_configure[@]}" \
              -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${qt_cmake[@]}" &&
          cmake --build . --parallel "$(nproc)" &&
          DESTDIR="$work/install" cmake --install .) >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "Building Qt for Windows failed; its log is $log, its build folder $work" >&2
        exit 1
    fi
    local staged=$work/install$qt
    cp "$work/build/config.summary" "$staged/"
    # Qt's toolchain file names the one it was configured with by its absolute path, here in
    # this clone; a copy kept beside it lets the cache outlive the clone that built it.
    local qt_toolchain=$staged/lib/cmake/Qt6/qt.toolchain.cmake
    cp "$toolchain" "$staged/lib/cmake/Qt6/windows-toolchain.cmake"
    sed -i "s|__qt_initially_configured_toolchain_file \"$toolchain\"|__qt_initially_configured_toolchain_file \"\${CMAKE_CURRENT_LIST_DIR}/windows-toolchain.cmake\"|" \
        "$qt_toolchain"
    grep -q 'CMAKE_CURRENT_LIST_DIR}/windows-toolchain.cmake' "$qt_toolchain" ||
        echo "Warning: $qt_toolchain still names $toolchain" >&2
    # Only a stale build of ours is replaced: WINDOWS_QT might name any folder.
    if [ -e "$qt" ]; then
        if [ ! -f "$qt/.stamp" ] && [ -n "$(ls -A "$qt")" ]; then
            echo "$qt is in the way and is not a Qt this script built; its build is left in $staged" >&2
            exit 1
        fi
        rm -rf "$qt"
    fi
    mkdir -p "$(dirname "$qt")"
    mv "$staged" "$qt"
    printf '%s\n' "$qt_stamp" >"$qt/.stamp"
    rm -rf "$work" "$log"
    local took=$((SECONDS - start))
    printf 'Built Qt %s for Windows in %dm%02ds: %s in %s\n' "$qt_version" $((took / 60)) $((took % 60)) \
        "$(size_of "$qt")" "$qt"
}
