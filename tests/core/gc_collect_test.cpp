// Collection: roots (registers, machine stack, state, pystack), tracing and its overflow
// path, finalisers, growth into further areas and their return.
#include "gc_test_support.h"

using namespace gctest;

namespace {

struct Collect : Heap {};

// A linked record: the first word is the "type" (non-null for finalisers), then links.
struct Node {
    void *type;
    Node *next;
    Node *other;
    uintptr_t payload;
};

Node *new_node(unsigned flags = 0) {
    Node *n = (Node *)gc_alloc(sizeof(Node), flags);
    n->type = (void *)&new_node;
    return n;
}

// A node known only by its hidden address and a serial number stored in it: a block that
// died and was handed out again is not mistaken for the node.
struct Tracked {
    uintptr_t h;
    uintptr_t serial;
};

uintptr_t next_serial = 1;

Tracked track(Node *n) {
    n->payload = next_serial++;
    return Tracked{hide(n), n->payload};
}

__attribute__((noinline)) bool alive(Tracked t) {
    return gc_nbytes(unhide(t.h)) != 0 && ((Node *)unhide(t.h))->payload == t.serial;
}

// Allocates a node and returns it tracked, so that no plain copy is left anywhere.
__attribute__((noinline)) Tracked hidden_node(unsigned flags = 0) {
    return track(new_node(flags));
}

// Allocates a node and stores it straight into [slot], before anything else allocates.
__attribute__((noinline)) Tracked node_into(void *slot) {
    Node *n = new_node();
    *(Node **)slot = n;
    return track(n);
}

// Holds [h] unhidden only in the callee-saved register esi while the collector scans the
// registers and the stack; [keep] false clears esi instead, as the control. The scan is
// entered straight from the assembly, so no frame between here and it saves esi.
__attribute__((noinline)) void collect_with_esi(Tracked t, bool keep) {
    uintptr_t value = keep ? t.h ^ HIDE : 0;
    scrub_stack();
    gc_collect_start();
    __asm__ volatile(
        "movl %0, %%esi\n\t"
        "call %P1\n\t"
        "xorl %%esi, %%esi\n\t"
        :
        : "r"(value), "i"(&gc_collect_regs_and_stack)
        : "eax", "ecx", "edx", "esi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7", "memory", "cc");
    gc_collect_end();
}

TEST_F(Collect, ObjectHeldOnlyInACalleeSavedRegisterSurvives) {
    Tracked kept = hidden_node();
    scrub_stack();
    collect_with_esi(kept, true);
    EXPECT_TRUE(alive(kept));
    scrub_stack();
    collect_with_esi(kept, false);
    EXPECT_FALSE(alive(kept));  // the control: nothing else was holding it
}

// Stores [h] unhidden in this frame's stack and collects from a deeper frame.
__attribute__((noinline)) void collect_with_stack_copy(Tracked t) {
    volatile uintptr_t on_stack[4] = {0, t.h ^ HIDE, 0, 0};
    collect_clean();
    EXPECT_EQ(on_stack[1], t.h ^ HIDE);
    on_stack[1] = 0;
}

TEST_F(Collect, ObjectHeldOnlyOnTheMachineStackSurvives) {
    Tracked kept = hidden_node();
    scrub_stack();
    collect_with_stack_copy(kept);
    EXPECT_TRUE(alive(kept));
    collect_clean();
    EXPECT_FALSE(alive(kept));
}

// Roots pointing at the second word and at the second block of a fresh 4-block allocation.
__attribute__((noinline)) uintptr_t make_interior_roots(void) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    STATE_WORD(vm.cwd_path) = p + 16;
    STATE_WORD(vm.vfs_cur) = p + 4;
    return hide(p);
}

TEST_F(Collect, PointerIntoTheMiddleKeepsNothingAlive) {
    uintptr_t h = make_interior_roots();
    collect_clean();
    EXPECT_FALSE(gctest::alive(h));
    STATE_WORD(vm.cwd_path) = nullptr;
    STATE_WORD(vm.vfs_cur) = nullptr;
}

// A cycle a <-> b and a three-node ring whose nodes also point at a; the ring's first
// node is stored into [root] when given.
__attribute__((noinline)) void make_cycles(Tracked out[5], void **root) {
    Node *a = new_node();
    Node *b = new_node();
    a->next = b;
    b->next = a;
    Node *r[3] = {new_node(), new_node(), new_node()};
    for (int i = 0; i < 3; i++) {
        r[i]->next = r[(i + 1) % 3];
        r[i]->other = a;
    }
    if (root != nullptr) {
        *root = r[0];
    }
    out[0] = track(a);
    out[1] = track(b);
    for (int i = 0; i < 3; i++) {
        out[2 + i] = track(r[i]);
    }
}

TEST_F(Collect, UnreachableCyclesAreFreedReachableOnesKept) {
    Tracked g[5];
    make_cycles(g, nullptr);
    Tracked root[5];
    make_cycles(root, &STATE_WORD(vm.xo_module_builtins_override_dict));
    collect_clean();
    for (int i = 0; i < 5; i++) {
        EXPECT_FALSE(alive(g[i])) << "garbage " << i;
        EXPECT_TRUE(alive(root[i])) << "reachable " << i;
    }
    EXPECT_TRUE(tables_ok());
    STATE_WORD(vm.xo_module_builtins_override_dict) = nullptr;
    collect_clean();
    for (int i = 0; i < 5; i++) {
        EXPECT_FALSE(alive(root[i]));
    }
}

// Only the root section, the pystack's live part and the words the collector reads past
// the section's end are roots; the state's other fields are not.
TEST_F(Collect, StateRootSectionAndPystackAreRoots) {
    static void *pystack[8];  // static: a local array would be found on the machine stack
    xo_state_ctx.thread.pystack_start = (uint8_t *)pystack;
    xo_state_ctx.thread.pystack_cur = (uint8_t *)&pystack[4];
    xo_state_ctx.thread.pystack_end = (uint8_t *)&pystack[8];
    Tracked in_locals = node_into(&xo_state_ctx.thread.dict_locals);
    Tracked in_mounts = node_into(&xo_state_ctx.vm.vfs_mount_table);
    Tracked in_chunk = node_into(&xo_state_ctx.vm.qstr_last_chunk);
    Tracked in_pystack = node_into(&pystack[3]);
    Tracked above_pystack = node_into(&pystack[5]);
    Tracked in_optimise = node_into(&xo_state_ctx.vm.xo_optimise_value);
    Tracked in_mem = node_into(&xo_state_ctx.mem.gc_block_stack[3]);
    collect_clean();
    EXPECT_TRUE(alive(in_locals));
    EXPECT_TRUE(alive(in_mounts));
    EXPECT_TRUE(alive(in_chunk));
    EXPECT_TRUE(alive(in_pystack));
    EXPECT_FALSE(alive(above_pystack));
    EXPECT_FALSE(alive(in_optimise));
    EXPECT_FALSE(alive(in_mem));
    std::memset(&pystack, 0, sizeof(pystack));
    xo_state_ctx.thread.pystack_start = nullptr;
    xo_state_ctx.thread.pystack_cur = nullptr;
}

// A rooted pointer-free block and a rooted scanned block, each pointing at a child.
__attribute__((noinline)) void make_text_and_scanned(Tracked *via_text, Tracked *via_scanned) {
    Node *text = new_node(GC_ALLOC_FLAG_DO_NOT_COLLECT);
    STATE_WORD(thread.dict_globals) = text;
    Node *scanned = new_node();
    STATE_WORD(thread.stop_iteration_arg) = scanned;
    text->next = new_node();
    scanned->next = new_node();
    *via_text = track(text->next);
    *via_scanned = track(scanned->next);
}

TEST_F(Collect, BlocksWithoutTheScanBitAreNotTraced) {
    Tracked via_text, via_scanned;
    make_text_and_scanned(&via_text, &via_scanned);
    collect_clean();
    EXPECT_FALSE(alive(via_text));
    EXPECT_TRUE(alive(via_scanned));
}

// A chain longer than the mark stack, and a fan-out wider than it whose grandchildren
// are found only by re-tracing after the stack overflowed.
__attribute__((noinline)) void build_chain_and_fan(Tracked *chain_end, Tracked *grandchild) {
    Node *head = new_node();
    STATE_WORD(thread.dict_locals) = head;
    for (int i = 0; i < 300; i++) {
        head->next = new_node();
        head = head->next;
    }
    *chain_end = track(head);
    void **fan = (void **)gc_alloc(200 * sizeof(void *), 0);
    STATE_WORD(thread.dict_globals) = fan;
    for (int i = 0; i < 200; i++) {
        Node *child = new_node();
        fan[i] = child;
        child->next = new_node();
        grandchild[i] = track(child->next);
    }
}

TEST_F(Collect, MarkStackOverflowStillMarksEverything) {
    Tracked chain_end;
    Tracked grandchild[200];
    build_chain_and_fan(&chain_end, grandchild);
    collect_clean();
    EXPECT_TRUE(alive(chain_end));
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(alive(grandchild[i])) << "grandchild " << i;
    }
    EXPECT_EQ(xo_state_ctx.mem.gc_stack_overflow, 0);
    EXPECT_TRUE(tables_ok());
}

// Makes the hidden [h] reachable from the state's root section.
__attribute__((noinline)) void set_root(Tracked t) {
    STATE_WORD(vm.cwd_path) = unhide(t.h);
}

// ---- Finalisers --------------------------------------------------------------------------

void *seen[16];
size_t n_seen;
void record(void *obj) {
    seen[n_seen++ % 16] = (void *)hide(obj);
}

TEST_F(Collect, FinaliserRunsOnceOnTheFirstCollectionAfterDeath) {
    on_finalise = record;
    n_seen = 0;
    Tracked obj = hidden_node(GC_ALLOC_FLAG_HAS_FINALISER);
    set_root(obj);
    collect_clean();
    EXPECT_EQ(finalised, 0u);  // still reachable
    STATE_WORD(vm.cwd_path) = nullptr;
    collect_clean();
    EXPECT_EQ(finalised, 1u);
    EXPECT_EQ((uintptr_t)seen[0], obj.h);
    EXPECT_FALSE(alive(obj));
    collect_clean();
    EXPECT_EQ(finalised, 1u);
}

TEST_F(Collect, ExplicitFreeAndNullTypeSuppressTheFinaliser) {
    Node *freed = new_node(GC_ALLOC_FLAG_HAS_FINALISER);
    gc_free(freed);
    Node *untyped = new_node(GC_ALLOC_FLAG_HAS_FINALISER);
    untyped->type = nullptr;
    untyped = freed = nullptr;
    collect_clean();
    EXPECT_EQ(finalised, 0u);
    EXPECT_TRUE(tables_ok());
}

// Inside a finaliser the heap is collecting: allocation fails, explicit frees work and a
// nested collection request is ignored rather than corrupting the marks.
Tracked victim;
void *allocated_inside;
bool locked_inside;
void finaliser_that_uses_the_heap(void *obj) {
    (void)obj;
    locked_inside = gc_is_locked();
    allocated_inside = gc_alloc(16, 0);
    gc_collect();
    gc_free(unhide(victim.h));
}

TEST_F(Collect, FinaliserSeesALockedHeapAndMayFree) {
    on_finalise = finaliser_that_uses_the_heap;
    victim = hidden_node();
    set_root(victim);
    Tracked dying = hidden_node(GC_ALLOC_FLAG_HAS_FINALISER);
    collect_clean();
    EXPECT_EQ(finalised, 1u);
    EXPECT_TRUE(locked_inside);
    EXPECT_EQ(allocated_inside, nullptr);
    EXPECT_FALSE(alive(victim));  // freed by the finaliser although it was reachable
    EXPECT_FALSE(alive(dying));
    EXPECT_FALSE(gc_is_locked());
    STATE_WORD(vm.cwd_path) = nullptr;
    EXPECT_TRUE(tables_ok());
}

TEST_F(Collect, SweepAllRunsEveryFinaliserAndFreesEverything) {
    Node *keep[3] = {new_node(GC_ALLOC_FLAG_HAS_FINALISER), new_node(GC_ALLOC_FLAG_HAS_FINALISER), new_node()};
    STATE_WORD(thread.dict_locals) = keep[0];
    gc_sweep_all();
    EXPECT_EQ(finalised, 2u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
    EXPECT_TRUE(tables_ok());
    STATE_WORD(thread.dict_locals) = nullptr;
    EXPECT_NE(keep[2], nullptr);
}

// ---- Growth ------------------------------------------------------------------------------

struct Growth : Heap {
    size_t first_area_size() const override { return 2048; }
    size_t pool_size() const override { return 64 * 1024; }
};

// Fills the first area with live 1-block nodes held in [roots] (a heap array) and
// returns how many it took.
__attribute__((noinline)) size_t fill_first_area(void **roots) {
    size_t n = 0;
    const xo_state_mem_area_t *first = &xo_state_ctx.mem.area;
    for (;;) {
        void *p = gc_alloc(16, 0);
        if (p < (void *)first->gc_pool_start || p >= (void *)first->gc_pool_end) {
            roots[n++] = p;
            return n;
        }
        roots[n++] = p;
    }
}

TEST_F(Growth, FullHeapGrowsIntoANewAreaAndGivesItBackWhenEmpty) {
    void **roots = (void **)gc_alloc(200 * sizeof(void *), 0);
    STATE_WORD(thread.dict_locals) = roots;
    size_t n = fill_first_area(roots);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_EQ(pool_outstanding, 1u);
    gc_info_t info;
    gc_info(&info);
    size_t first_total = 16 * 4 * xo_state_ctx.mem.area.gc_alloc_table_byte_len;
    EXPECT_GE(info.total, 2 * first_total - 64) << "the heap roughly doubles";
    // The newest node is the only thing in the added area: drop it and the area goes.
    roots[n - 1] = nullptr;
    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(pool_outstanding, 0u);
    EXPECT_TRUE(tables_ok());
    STATE_WORD(thread.dict_locals) = nullptr;
}

TEST_F(Growth, AddedAreaWithOnlyItsFirstBlockInUseIsKept) {
    void **roots = (void **)gc_alloc(200 * sizeof(void *), 0);
    STATE_WORD(thread.dict_locals) = roots;
    size_t n = fill_first_area(roots);
    void *extra[8];
    for (void *&e : extra) {
        e = gc_alloc(16, 0);  // more blocks in the added area, then dropped
    }
    xo_state_mem_area_t *added = xo_state_ctx.mem.area.next;
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(roots[n - 1], added->gc_pool_start);
    std::memset(extra, 0, sizeof(extra));
    collect_clean();
    ASSERT_EQ(area_count(), 2u);
    EXPECT_EQ(added->gc_last_used_block, 0u);
    EXPECT_EQ(gc_nbytes(roots[n - 1]), 16u);
    EXPECT_TRUE(tables_ok());
    STATE_WORD(thread.dict_locals) = nullptr;
}

TEST_F(Growth, WithCollectionDisabledTheHeapGrowsInsteadOfCollecting) {
    xo_state_ctx.mem.gc_auto_collect_enabled = 0;
    Tracked garbage = hidden_node();
    size_t blocks = 4 * xo_state_ctx.mem.area.gc_alloc_table_byte_len;
    void *big = gc_alloc(16 * (blocks - 1), 0);  // the rest of the first area
    void *more = gc_alloc(16, 0);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(alive(garbage)) << "no collection ran";
    EXPECT_EQ(xo_state_ctx.mem.area.next->gc_pool_start, more);
    xo_state_ctx.mem.gc_auto_collect_enabled = 1;
    EXPECT_NE(big, nullptr);
}

TEST_F(Growth, GrowthIsBoundedByTheLargestBlockTheSupervisorHeapCanGive) {
    pool_budget = 1000;
    size_t blocks = 4 * xo_state_ctx.mem.area.gc_alloc_table_byte_len;
    void *big = gc_alloc(16 * blocks, 0);
    ASSERT_NE(big, nullptr);
    void *fits = gc_alloc(800, 0);  // an area for 50 blocks needs 912 bytes: it fits
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_EQ(gc_alloc(2000, 0), nullptr);  // no area of that size can be had
    EXPECT_EQ(area_count(), 2u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.max_new_split, pool_budget);
}

}  // namespace

namespace {

// A collection cut short (a jump out of a hook or finaliser) leaves marks and the
// collection bit behind; tearing the heap down must still run the finalisers and give
// every added area back.
TEST_F(Growth, DeinitAfterAnAbandonedCollectionStillReleasesEverything) {
    void **roots = (void **)gc_alloc(200 * sizeof(void *), 0);
    STATE_WORD(thread.dict_locals) = roots;
    fill_first_area(roots);
    roots[0] = new_node(GC_ALLOC_FLAG_HAS_FINALISER);
    ASSERT_EQ(pool_outstanding, 1u);
    gc_collect_start();
    gc_collect_regs_and_stack();
    gc_deinit();
    EXPECT_EQ(pool_outstanding, 0u);
    EXPECT_EQ(finalised, 1u);
    EXPECT_FALSE(gc_is_locked());
    STATE_WORD(thread.dict_locals) = nullptr;
}

}  // namespace
