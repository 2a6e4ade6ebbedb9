# The static checks of a console binary, each printing why it fails: a static
# ARMv4T executable (elf_check), no instruction newer than ARMv4T (isa_check),
# every swi an old-ABI call of Linux 2.4 (swi_check). Sourced; uses the
# cross binutils' prefix in $tools and the call table in $calls.

# A static executable: no interpreter, no dynamic section, built for ARMv4T.
elf_check() {
  local binary=$1 arch
  if ${tools}readelf -l "$binary" | grep -q 'INTERP\|DYNAMIC'; then
    echo "   $binary: dynamically linked (it names an interpreter)"
    return 1
  fi
  if ! ${tools}readelf -h "$binary" | grep -q 'Type: *EXEC'; then
    echo "   $binary: not an executable"
    return 1
  fi
  arch=$(${tools}readelf -A "$binary" | sed -n 's/^ *Tag_CPU_arch: //p')
  if [ "$arch" != v4T ]; then
    echo "   $binary: built for ${arch:-no stated architecture}, not v4T"
    return 1
  fi
}

# The code, as objdump reads it with the ARM marks of code and data (so that
# literal pools are not taken for instructions): one instruction a line.
disassembly() {
  ${tools}objdump -d --no-show-raw-insn "$1" | awk -F'\t' '/^ *[0-9a-f]+:\t/ && $2 != "" { print $2 "\t" $3 }'
}

# No instruction that ARMv5 or later brought, with or without a condition.
isa_check() {
  local binary=$1 found
  local cond='(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?'
  local newer='clz|blx|bkpt|pld|pli|ldrd|strd|ldrex[bhd]?|strex[bhd]?|clrex|dmb|dsb|isb'
  # ARMv5TE's DSP multiplies, not ARMv4's smull/smlal
  newer+='|sm(la(bb|bt|tb|tt|wb|wt|dx?)|lal(bb|bt|tb|tt|dx?)|ul(bb|bt|tb|tt|wb|wt)|lsdx?|lsldx?)'
  newer+='|sm(mlar?|mlsr?|mulr?|uadx?|usdx?)|q(d?add|d?sub)(8|16)?'
  newer+='|mcrr2?|mrrc2?|cdp2|ldc2l?|stc2l?|mcr2|mrc2|rev(16|sh)?|rbit|[su]xt(a)?[bh](16)?'
  newer+='|sel|[su]sat(16)?|pkh(bt|tb)|[su]h?(add|sub)(8|16)|u?q(add|sub)(8|16)|[su]asx|[su]sax'
  newer+='|usada?8|movw|movt|[su]bfx|bfi|bfc|mls|[su]div|cps(ie|id)?|srs[a-z]*|rfe[a-z]*'
  newer+='|setend|sev|wfe|wfi|yield|umaal|v[a-z0-9.]+|f(ld|st|mrs|mxr|mrx|cpy|add|sub|mul|div)[a-z]*'
  found=$(disassembly "$binary" | awk -F'\t' -v re="^(($newer)$cond)(\\.[a-z0-9.]+)?$" \
    '$1 ~ re { print "     " $1 " " $2 }' | sort | uniq -c | sort -rn | head -5)
  if [ -n "$found" ]; then
    echo "   $binary: instructions beyond ARMv4T:"
    echo "$found"
    return 1
  fi
}

# Every swi is an old-ABI call of the 2.4 table (0x900000 + its number) or
# cacheflush (0x9f0002); an EABI svc 0 (the number in r7) is not.
swi_check() {
  local binary=$1 found
  found=$(disassembly "$binary" | awk -F'\t' -v table="$calls" '
    BEGIN { while ((getline line < table) > 0) if (line !~ /^#/) { split(line, f, " "); ok[f[1] + 9437184] = 1 }  # 0x900000 +
            ok[10420226] = 1 }  # 0x9f0002, cacheflush
    function hex(text,   i, n) { n = 0; text = tolower(text); sub(/^0x/, "", text)
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n }
    $1 ~ /^(swi|svc)/ { n = hex($2); if (!(n in ok)) bad[$1 " " $2]++ }
    END { for (b in bad) print "     " b " (" bad[b] "x)" }')
  if [ -n "$found" ]; then
    echo "   $binary: system calls outside Linux 2.4's old-ABI table:"
    echo "$found"
    return 1
  fi
}
