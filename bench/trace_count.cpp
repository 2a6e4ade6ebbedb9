// Counts the ARM instructions that qemu-user executes, per call of marked functions.
//
// Reads qemu's log of "-d in_asm,exec,nochain" on standard input: each block of
// translated code is listed once (IN:, one line per instruction), and every
// execution of a block is one "Trace" line. A block's instructions are counted
// from its listing; a call is seen from the block's last instruction, and a
// shadow stack of return addresses tells when a marked function has returned,
// tail calls included.
//
// Usage: trace_count MARKERS [LOG] > SPANS
//   MARKERS  lines "ADDRESS NAME": the entry addresses (hex) of the functions to time
//   LOG      where qemu writes its log, a FIFO (default: standard input)
//   SPANS    one line per event, flushed at once:
//              enter NAME THREAD TOTAL
//              leave NAME THREAD INSTRUCTIONS TOTAL
//              end THREAD TOTAL UNKNOWN     (at the end of the log)
//            TOTAL is the thread's instructions so far, INSTRUCTIONS the call's own,
//            the call and the return included. UNKNOWN counts executed blocks whose
//            listing was never seen (their instructions are missing from TOTAL).
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Block {
    uint32_t instructions;
    bool endsInCall;
    uint32_t returnAddress; // where a call at its end comes back to
};

struct Span {
    std::string name;
    size_t depth; // the span ends when the stack drops below this
    uint64_t startTotal;
};

struct Thread {
    std::vector<uint32_t> returns; // the shadow stack
    std::vector<Span> spans;
    uint64_t total = 0;
    uint64_t unknown = 0;
};

// How far down the stack a return may land: a longjmp, or calls whose return
// was missed, leave entries behind.
const size_t RETURN_SEARCH = 16;
const size_t STACK_LIMIT = 1 << 16;

std::unordered_map<uint32_t, std::string> markers;
std::unordered_map<uint64_t, Block> blocks; // by host code address
std::unordered_map<uint32_t, Block> listed; // listed, not yet executed, by guest address
std::map<int, Thread> threads;

bool is_condition(const char *c)
{
    static const char *const conditions[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                                             "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
    for (const char *condition : conditions)
        if (strcmp(c, condition) == 0)
            return true;
    return false;
}

// bl, blx and their conditional forms: "blt" and "bls" are conditional b.
bool is_call_mnemonic(const std::string &m)
{
    std::string base = m.substr(0, m.find('.'));
    if (base.compare(0, 2, "bl") != 0)
        return false;
    std::string rest = base.substr(2);
    if (!rest.empty() && rest[0] == 'x')
        rest = rest.substr(1);
    return rest.empty() || is_condition(rest.c_str());
}

// An instruction that writes the pc: with "mov lr, pc" just before it, a call
// (how ARMv4T code calls through a pointer).
bool writes_pc(const std::string &m, const std::string &operands)
{
    if (m.compare(0, 2, "bx") == 0)
        return true;
    if (m.compare(0, 3, "mov") == 0 || m.compare(0, 3, "ldr") == 0)
        return operands.compare(0, 3, "pc,") == 0;
    if (m.compare(0, 3, "ldm") == 0 || m.compare(0, 3, "pop") == 0)
        return operands.find("pc}") != std::string::npos;
    return false;
}

struct Listed {
    uint32_t address;
    uint32_t length;
    std::string mnemonic;
    std::string operands;
};

// "0x000100a4:  e3a00000  mov      r0, #0" (Thumb: "f7ff fffe" or "4770")
bool parse_listing_line(const char *line, Listed *out)
{
    char *end;
    out->address = (uint32_t)strtoul(line + 2, &end, 16);
    if (*end != ':')
        return false;
    const char *p = end + 1;
    while (*p == ' ')
        ++p;
    uint32_t digits = 0;
    while (*p && !(p[0] == ' ' && p[1] == ' ')) {
        if (*p != ' ')
            ++digits;
        ++p;
    }
    out->length = digits / 2;
    while (*p == ' ')
        ++p;
    const char *m = p;
    while (*p && *p != ' ' && *p != '\n')
        ++p;
    out->mnemonic.assign(m, p - m);
    while (*p == ' ')
        ++p;
    const char *o = p;
    while (*p && *p != '\n')
        ++p;
    out->operands.assign(o, p - o);
    return out->length > 0;
}

void finish_listing(const std::vector<Listed> &code)
{
    if (code.empty())
        return;
    const Listed &last = code.back();
    Block b;
    b.instructions = (uint32_t)code.size();
    b.returnAddress = last.address + last.length;
    b.endsInCall = is_call_mnemonic(last.mnemonic);
    if (!b.endsInCall && code.size() >= 2 && writes_pc(last.mnemonic, last.operands)) {
        const Listed &before = code[code.size() - 2];
        b.endsInCall = before.mnemonic == "mov" && before.operands == "lr, pc";
    }
    listed[code.front().address] = b;
}

void leave_spans(int id, Thread &t)
{
    while (!t.spans.empty() && t.returns.size() < t.spans.back().depth) {
        const Span &s = t.spans.back();
        printf("leave %s %d %llu %llu\n", s.name.c_str(), id,
               (unsigned long long)(t.total - s.startTotal), (unsigned long long)t.total);
        fflush(stdout);
        t.spans.pop_back();
    }
}

void executed(int id, uint64_t host, uint32_t pc)
{
    Thread &t = threads[id];
    if (!listed.empty()) {
        std::unordered_map<uint32_t, Block>::iterator fresh = listed.find(pc);
        if (fresh != listed.end()) {
            blocks[host] = fresh->second;
            listed.erase(fresh);
        }
    }
    // A block that starts where a pending call returns: that call is over.
    size_t n = t.returns.size();
    for (size_t i = 0; i < RETURN_SEARCH && i < n; ++i) {
        if (t.returns[n - 1 - i] == pc) {
            t.returns.resize(n - 1 - i);
            leave_spans(id, t);
            break;
        }
    }
    std::unordered_map<uint32_t, std::string>::const_iterator marker = markers.find(pc);
    if (marker != markers.end()) {
        Span s;
        s.name = marker->second;
        s.depth = t.returns.size();
        s.startTotal = t.total;
        t.spans.push_back(s);
        printf("enter %s %d %llu\n", s.name.c_str(), id, (unsigned long long)t.total);
        fflush(stdout);
    }
    std::unordered_map<uint64_t, Block>::const_iterator b = blocks.find(host);
    if (b == blocks.end()) {
        ++t.unknown;
        return;
    }
    t.total += b->second.instructions;
    if (b->second.endsInCall) {
        if (t.returns.size() >= STACK_LIMIT)
            t.returns.erase(t.returns.begin(), t.returns.begin() + STACK_LIMIT / 2);
        t.returns.push_back(b->second.returnAddress);
    }
}

// "Trace 0: 0x7fa4cc0000c0 [00000480/00010098/00000000/00000201] symbol"
bool parse_trace(const char *line, int *id, uint64_t *host, uint32_t *pc)
{
    char *end;
    *id = (int)strtol(line + 6, &end, 10);
    if (*end != ':')
        return false;
    *host = strtoull(end + 1, &end, 16);
    const char *bracket = strchr(end, '[');
    if (!bracket)
        return false;
    const char *slash = strchr(bracket, '/');
    if (!slash)
        return false;
    *pc = (uint32_t)strtoul(slash + 1, &end, 16);
    return *end == '/';
}

void read_markers(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        perror(path);
        exit(2);
    }
    char name[256];
    unsigned long address;
    while (fscanf(f, "%lx %255s", &address, name) == 2)
        markers[(uint32_t)address] = name;
    fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s MARKERS [LOG]\n", argv[0]);
        return 2;
    }
    read_markers(argv[1]);
    if (argc == 3 && !freopen(argv[2], "r", stdin)) {
        perror(argv[2]);
        return 2;
    }
    // qemu writes a line at a time: a larger pipe lets it run on while this reads.
    fcntl(0, F_SETPIPE_SZ, 1 << 20);
    static char buffer[1 << 20];
    setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
    char line[4096];
    std::vector<Listed> code;
    bool inListing = false;
    while (fgets(line, sizeof line, stdin)) {
        if (line[0] == 'T' && strncmp(line, "Trace ", 6) == 0) {
            if (inListing) {
                finish_listing(code);
                inListing = false;
            }
            int id;
            uint64_t host;
            uint32_t pc;
            if (parse_trace(line, &id, &host, &pc))
                executed(id, host, pc);
        } else if (strncmp(line, "IN:", 3) == 0) {
            if (inListing)
                finish_listing(code);
            code.clear();
            inListing = true;
        } else if (inListing && line[0] == '0' && line[1] == 'x') {
            Listed l;
            if (parse_listing_line(line, &l))
                code.push_back(l);
        } else if (inListing && (line[0] == '\n' || line[0] == '-')) {
            finish_listing(code);
            inListing = false;
        }
    }
    if (inListing)
        finish_listing(code);
    for (std::map<int, Thread>::iterator i = threads.begin(); i != threads.end(); ++i)
        printf("end %d %llu %llu\n", i->first, (unsigned long long)i->second.total,
               (unsigned long long)i->second.unknown);
    return 0;
}
