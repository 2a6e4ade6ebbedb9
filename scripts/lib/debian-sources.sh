# Debian source packages fetched under a private apt state (the machine's own
# sources with deb-src, nothing else of its apt), for the console root and the
# programs built on it. Sourced; the caller sets apt_dir (the private state),
# downloads (where the sources are kept), and for unpack, work and patches.

make_apt_state() {
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources"
  : >"$apt_dir/status"
  local file
  rm -f "$apt_dir/sources/"*
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    sed -E 's/^Types:.*/Types: deb deb-src/' "$file" >"$apt_dir/sources/$(basename "$file")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb (.*)$/deb \1\ndeb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources/machine.list"
  fi
  # NOTE: read as APT_CONFIG before the machine's apt.conf.d and again (as
  # Dir::Etc::main) after it, so the machine's hooks never run for this state.
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::main "$apt_dir/apt.conf";
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$apt_dir/sources";
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Cache::archives "$apt_dir/cache/archives";
APT::Sandbox::User "root";
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
#clear DPkg::Pre-Invoke;
#clear DPkg::Post-Invoke;
EOF
}

private_apt() {
  APT_CONFIG=$apt_dir/apt.conf "$@"
}

# fetch_source NAME: downloads the newest version of source package NAME whose
# files the archive serves (a security update whose files are not mirrored
# falls back to the release's own), and prints NAME=VERSION.
fetch_source() {
  local name=$1 version
  mkdir -p "$downloads/$name"
  for version in $(private_apt apt-cache showsrc "$name" |
    sed -n 's/^Version: //p' | sort -u | sort -rV); do
    if (cd "$downloads/$name" && private_apt apt-get source -qq --download-only \
      "$name=$version" >/dev/null 2>&1); then
      echo "$name=$version"
      return 0
    fi
    echo "   $name $version cannot be fetched; trying an older version" >&2
  done
  echo "No version of the source package $name can be fetched" >&2
  return 1
}

# unpack NAME: the Debian source tree (Debian's own patches applied), then the
# project's patches for it ($patches/NAME/*.patch), in order. Prints the tree's
# path ($work/src/NAME).
unpack() {
  local name=$1 dsc patch
  dsc=$(ls "$downloads/$name/"*.dsc | sort -V | tail -1)
  dpkg-source -x "$dsc" "$work/src/$name" >"$work/unpack-$name.log" 2>&1 || { cat "$work/unpack-$name.log" >&2; return 1; }
  for patch in "$patches/$name/"*.patch; do
    [ -f "$patch" ] || continue
    patch -d "$work/src/$name" -p1 -s --no-backup-if-mismatch <"$patch"
  done
  echo "$work/src/$name"
}
