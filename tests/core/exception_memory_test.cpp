// Raising with the heap exhausted: the emergency exception, traceback and message keep
// raising possible, and the exception still reports what happened.
#include "tests/core/exception_support.h"

#include "supervisor/shared/translate/translate.h"

namespace {

using exctest::raised_by;
using exctest::text_of;
using exctest::traceback_of;

class FullHeap : public exctest::Interp {
protected:
    size_t heap_bytes() const override { return 16 * 1024; }

    // Takes every free block of the heap, one block per allocation (a collection runs
    // before the heap gives up, so whatever is left is really free). The blocks are held
    // by the returned table, which the caller keeps in a volatile local so that the
    // collector sees it on the stack.
    void **fill() {
        void **held = static_cast<void **>(m_malloc(kMaxHeld * sizeof(void *)));
        size_t n = 0;
        while (n < kMaxHeld && (held[n] = m_malloc_maybe(16)) != nullptr) {
            n++;
        }
        EXPECT_LT(n, kMaxHeld);
        EXPECT_EQ(m_malloc_maybe(16), nullptr);
        return held;
    }

    // Gives back the blocks [positions] of the table [held] (each one isolated).
    static void release(void **held, std::initializer_list<size_t> positions) {
        for (size_t i : positions) {
            m_free(held[i]);
            held[i] = nullptr;
        }
    }

    // The text that ValueError([text]) keeps when the heap has room only for its records.
    std::string cut_message(const char *text) {
        void **volatile held = fill();
        // Three isolated blocks: the str record, a text buffer for the 2-byte format "%s"
        // and the argument tuple fit, but the buffer cannot grow to hold the whole text.
        release(held, {10, 20, 30});
        xo_obj_t exc = raised_by([&] { xo_raise_msg_str(&xo_type_ValueError, text); });
        EXPECT_EQ(exc, &XO_STATE_VM(xo_emergency_exception_obj));
        std::string kept = text_of(exc, PRINT_STR);
        EXPECT_NE(xo_obj_exception_get_native(exc)->args->items[0], nullptr);
        EXPECT_NE((void *)xo_obj_exception_get_native(exc)->args,
                  (void *)&XO_STATE_VM(xo_emergency_message)) << "the heap had room for the records";
        return kept;
    }

    static constexpr size_t kMaxHeld = 1024;
};

TEST_F(FullHeap, MemoryErrorStillReportsWithTheHeapFull) {
    void **volatile held = fill();
    (void)held;
    xo_obj_t exc = raised_by([] { m_malloc_fail(100); });
    ASSERT_NE(exc, XO_OBJ_NULL);
    EXPECT_EQ(exc, &XO_STATE_VM(xo_emergency_exception_obj));
    EXPECT_EQ(xo_obj_get_type(exc), &xo_type_MemoryError);
    EXPECT_EQ(text_of(exc, PRINT_EXC), "MemoryError: memory allocation failed, allocating 100 bytes");
}

TEST_F(FullHeap, TracebackFallsBackToTheEmergencyRecordAndDropsEntries) {
    void **volatile held = fill();
    (void)held;
    xo_obj_t exc = raised_by([] { xo_raise_ValueError(XO_ERROR_TEXT("division by zero")); });
    xo_obj_exception_add_traceback(exc, XO_QSTR__lt_stdin_gt_, 3, XO_QSTR__lt_module_gt_);
    xo_obj_exception_t *native = xo_obj_exception_get_native(exc);
    EXPECT_EQ(native->traceback, &XO_STATE_VM(xo_emergency_traceback_obj));
    size_t n;
    size_t *values;
    xo_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(traceback_of(exc), "ValueError: division by zero\n");
}

TEST_F(FullHeap, EntriesAreKeptWhileTheirBlocksCanBeHad) {
    xo_obj_t exc = xo_obj_new_exception(&xo_type_ValueError);
    xo_obj_exception_add_traceback(exc, XO_QSTR__lt_stdin_gt_, 1, XO_QSTR__lt_module_gt_);
    void **volatile held = fill();
    (void)held;
    // The data block (3 words in one 16-byte block) cannot grow now: the entry is dropped.
    xo_obj_exception_add_traceback(exc, XO_QSTR__lt_stdin_gt_, 2, XO_QSTR__lt_module_gt_);
    size_t n;
    size_t *values;
    xo_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 1u);
}

TEST_F(FullHeap, ConstructorFallsBackToTheEmergencyObjectWithoutArguments) {
    void **volatile held = fill();
    (void)held;
    xo_obj_t arg = xo_obj_new_small_int(5);
    xo_obj_t exc = xo_obj_exception_make_new(&xo_type_KeyError, 1, 0, &arg);
    EXPECT_EQ(exc, &XO_STATE_VM(xo_emergency_exception_obj));
    EXPECT_EQ(xo_obj_get_type(exc), &xo_type_KeyError);
    EXPECT_EQ(xo_obj_exception_get_native(exc)->args, &xo_const_empty_tuple_obj);
    // A second one reuses the same object: the first one's type is gone.
    EXPECT_EQ(xo_obj_new_exception(&xo_type_IndexError), exc);
    EXPECT_EQ(xo_obj_get_type(exc), &xo_type_IndexError);
}

TEST_F(FullHeap, MessageIsCutWhenItsBufferCannotGrow) {
    EXPECT_EQ(cut_message("abcdefghijklmnopqrstuvwxyz"), "ab");
}

TEST_F(FullHeap, CutMessageNeverEndsInHalfACharacter) {
    EXPECT_EQ(cut_message("a\xc3\xa9zzzzzzzzzzzzzzzzzzzzzz"), "a");
}

TEST_F(FullHeap, MessageGoesToTheEmergencyTextWhenTheHeapIsLocked) {
    gc_lock();
    xo_obj_t exc = raised_by([] { m_malloc_fail(16); });
    gc_unlock();
    EXPECT_EQ(text_of(exc, PRINT_EXC), "MemoryError: memory allocation failed, heap is locked");
}

TEST_F(FullHeap, LongEmergencyTextIsCut) {
    void **volatile held = fill();
    (void)held;
    static char long_text[200];
    memset(long_text, 'x', sizeof(long_text) - 1);
    xo_obj_t exc = raised_by([] { xo_raise_msg_str(&xo_type_RuntimeError, long_text); });
    EXPECT_EQ(text_of(exc, PRINT_STR), std::string(XO_EMERGENCY_MESSAGE_BYTES - 1, 'x'));
}

}  // namespace
