// The allocation front-ends: raising and non-raising forms, sizes that are zero or do not
// fit a word, object records, and exhaustion raising MemoryError with the heap still usable.
#include "gc_test_support.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"

#include <string>

using namespace gctest;

namespace {

struct Malloc : Heap {
    size_t first_area_size() const override { return 4096; }
};

bool scanned(const void *p) {
    const xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
    return table_bit(a->gc_collect_table_start, ((const uint8_t *)p - a->gc_pool_start) / 16);
}

bool has_finaliser(const void *p) {
    const xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
    return table_bit(a->gc_finaliser_table_start, ((const uint8_t *)p - a->gc_pool_start) / 16);
}

TEST_F(Malloc, FrontEndsChooseScanningAndFinalisers) {
    struct Case {
        void *(*fn)(size_t);
        bool scan;
    };
    const Case cases[] = {{m_malloc, true},
                          {m_malloc0, true},
                          {m_malloc_maybe, true},
                          {m_malloc_without_collect, false},
                          {m_malloc_maybe_without_collect, false}};
    for (const Case &c : cases) {
        void *p = c.fn(40);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gc_nbytes(p), 48u);
        EXPECT_EQ(scanned(p), c.scan);
        EXPECT_FALSE(has_finaliser(p));
    }
    void *f = m_malloc_helper(16, M_MALLOC_FLAG_SCAN | M_MALLOC_FLAG_FINALISER);
    EXPECT_TRUE(has_finaliser(f));
    const xo_obj_type_t *type = &xo_type_MemoryError;
    xo_obj_base_t *o = (xo_obj_base_t *)xo_obj_malloc_helper(24, type);
    EXPECT_EQ(o->type, type);
    EXPECT_TRUE(scanned(o));
    EXPECT_FALSE(has_finaliser(o));
    xo_obj_base_t *fo = (xo_obj_base_t *)xo_obj_malloc_with_finaliser_helper(24, type);
    EXPECT_EQ(fo->type, type);
    EXPECT_TRUE(has_finaliser(fo));
}

// An empty request is a real block of its own: null from an allocator means failure only.
TEST_F(Malloc, ZeroByteRequestsGetABlockNotNull) {
    void *const got[] = {m_malloc(0), m_malloc_maybe(0), m_malloc_without_collect(0),
                         m_new(uint32_t, 0), xo_obj_malloc_helper(0, &xo_type_MemoryError)};
    for (size_t i = 0; i < XO_ARRAY_SIZE(got); i++) {
        ASSERT_NE(got[i], nullptr) << "request " << i;
        EXPECT_EQ(gc_nbytes(got[i]), 16u);
        for (size_t j = 0; j < i; j++) {
            EXPECT_NE(got[i], got[j]);
        }
    }
    uint8_t *p = (uint8_t *)m_malloc(100);
    p[0] = 7;
    uint8_t *q = (uint8_t *)m_realloc(p, 0);  // shrinks to one block, keeps the first bytes
    ASSERT_EQ(q, p);
    EXPECT_EQ(gc_nbytes(q), 16u);
    EXPECT_EQ(q[0], 7);
}

// Runs [fn] under a handler; returns the exception it raised, or null.
template <typename F>
xo_obj_t raised_by(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return nullptr;
    }
    return (xo_obj_t)nlr.ret_val;
}

// The text the exception [exc] prints as, without its traceback.
std::string exception_text(xo_obj_t exc) {
    char buf[128];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    xo_print_t print;
    print.data = &v;
    print.print_strn = [](void *data, const char *str, size_t len) {
        vstr_add_strn((vstr_t *)data, str, len);
    };
    xo_obj_print_helper(&print, exc, PRINT_EXC);
    return std::string(v.buf, v.len);
}

TEST_F(Malloc, ExhaustionRaisesMemoryErrorAndTheHeapStaysUsable) {
    void *volatile held[64] = {};
    xo_obj_t exc = raised_by([&] {
        for (size_t i = 0; i < 64; i++) {
            held[i] = m_malloc(256);
        }
    });
    ASSERT_NE(exc, nullptr);
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_MemoryError));
    // The heap is full, so the message may have lost its tail.
    EXPECT_EQ(exception_text(exc).rfind("MemoryError: memory allocation failed, allocating 2", 0), 0u);
    EXPECT_EQ(m_malloc_maybe(256), nullptr);
    EXPECT_EQ(m_realloc_maybe(held[0], 4000, true), nullptr);
    EXPECT_EQ(gc_nbytes(held[0]), 256u);  // untouched by the failed resize
    exc = raised_by([&] { m_realloc(held[0], 4000); });
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_MemoryError));
    for (void *volatile &h : held) {
        h = nullptr;
    }
    collect_clean();
    void *p = m_malloc(256);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(tables_ok());
}

TEST_F(Malloc, FailedRequestNamesItsSize) {
    xo_obj_t exc = raised_by([] { m_malloc(100000); });
    EXPECT_EQ(exception_text(exc), "MemoryError: memory allocation failed, allocating 100000 bytes");
    exc = raised_by([] { (void)m_new(uint32_t, SIZE_MAX / 2); });
    EXPECT_EQ(exception_text(exc), "MemoryError: memory allocation failed, allocating 4294967295 bytes");
}

TEST_F(Malloc, LockedHeapRaisesMemoryError) {
    gc_lock();
    xo_obj_t exc = raised_by([] { m_malloc(16); });
    gc_unlock();
    ASSERT_NE(exc, nullptr);
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_MemoryError));
    EXPECT_EQ(exception_text(exc), "MemoryError: memory allocation failed, heap is locked");
    EXPECT_NE(m_malloc(16), nullptr);
}

// Counts times item sizes that do not fit a word must not wrap into a small allocation.
TEST_F(Malloc, OverflowingSizesRaiseInsteadOfWrapping) {
    pool_budget = 1u << 20;
    size_t before = pool_given;
    const size_t counts[] = {SIZE_MAX, SIZE_MAX / 4 + 1, SIZE_MAX / 8 + 2, (SIZE_MAX / 2) + 1};
    for (size_t n : counts) {
        SCOPED_TRACE(testing::Message() << "count " << n);
        EXPECT_NE(raised_by([&] { (void)m_new(uint64_t, n); }), nullptr);
        EXPECT_NE(raised_by([&] { (void)m_new0(uint32_t, n); }), nullptr);
        void *p = m_malloc(16);
        EXPECT_NE(raised_by([&] { (void)m_renew(uint64_t, p, 2, n); }), nullptr);
        EXPECT_EQ(gc_nbytes(p), 16u);
        EXPECT_NE(raised_by([&] { (void)m_malloc(n); }), nullptr);
    }
    EXPECT_EQ(m_new_maybe(uint64_t, SIZE_MAX / 4), nullptr);
    EXPECT_EQ(pool_given, before) << "no area was taken for an impossible request";
    EXPECT_TRUE(tables_ok());
}

}  // namespace
