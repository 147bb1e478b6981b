// Non-local return: handlers, nesting, volatile locals, pystack restore, jump callbacks.
#include <gtest/gtest.h>

#include <cstdint>

#include "py/nlr.h"
#include "py/state.h"

namespace {

// Only the addresses matter: they are the jumped values, and two separate variables let a test
// tell which jump reached a handler.
int g_token_a, g_token_b;

// Three native levels between the handler and the jump, none of which returns normally.
__attribute__((noinline)) void level3(void *val) { nlr_jump(val); }
// noinline keeps the levels from being merged into the test body, so the jump has real calls to
// leave behind.
__attribute__((noinline)) void level2(void *val) { level3(val); }
__attribute__((noinline)) void level1(void *val) { level2(val); }

TEST(Nlr, PushReturnsZeroThenOneWithTheJumpedValue) {
    nlr_buf_t *before = XO_STATE_THREAD(nlr_top);
    nlr_buf_t buf;
    // Changed between the push and the jump, so it must be volatile for its value to be dependable
    // in the code that runs after the jump.
    volatile int pushes = 0;
    // The push returns 0 when called directly and comes back a second time, with a nonzero value,
    // when a jump lands here.
    if (nlr_push(&buf) == 0) {
        pushes = pushes + 1;
        EXPECT_EQ(XO_STATE_THREAD(nlr_top), &buf);
        level1(&g_token_a);
        FAIL() << "the jump returned";
    } else {
        EXPECT_EQ(buf.ret_val, &g_token_a);
    }
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(XO_STATE_THREAD(nlr_top), before);  // the jump unregistered the handler
}

TEST(Nlr, PopUnregistersWithoutJumping) {
    nlr_buf_t *before = XO_STATE_THREAD(nlr_top);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        EXPECT_EQ(buf.prev, before);
        // Without a jump the handler must be popped before buf goes out of scope, or nlr_top would
        // keep pointing into a dead frame.
        nlr_pop();
    } else {
        FAIL() << "no jump was made";
    }
    EXPECT_EQ(XO_STATE_THREAD(nlr_top), before);
}

// Catches a jump, then raises another one to the outer handler.
__attribute__((noinline)) void catch_and_reraise() {
    nlr_buf_t inner;
    if (nlr_push(&inner) == 0) {
        level1(&g_token_a);
        nlr_pop();
    } else {
        EXPECT_EQ(inner.ret_val, &g_token_a);
        // The first jump has already unregistered inner, so this one goes to the handler below it
        // and does not land here again.
        level1(&g_token_b);
    }
}

TEST(Nlr, NestedHandlersReceiveTheirOwnJumps) {
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        catch_and_reraise();
        FAIL() << "the re-raise returned";
    } else {
        EXPECT_EQ(outer.ret_val, &g_token_b);
    }
}

TEST(Nlr, VolatileLocalsKeepValuesWrittenAfterThePush) {
    volatile int counter = 1;
    volatile float scale = 0.5f;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        for (int i = 0; i < 10; ++i) {
            counter = counter * 3;
            scale = scale * 2.0f;
        }
        level1(&g_token_a);
    }
    // Ten steps after the push must survive the jump: 3**10 is 59049 and 0.5 * 2**10 is 512.
    EXPECT_EQ(counter, 59049);
    EXPECT_EQ(scale, 512.0f);
}

TEST(Nlr, JumpRestoresThePystackPosition) {
    uint8_t area[64];
    uint8_t *saved = XO_STATE_THREAD(pystack_cur);
    // The push records this position, and the jump must bring it back although the code in between
    // moves it to area + 40.
    XO_STATE_THREAD(pystack_cur) = area + 8;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        XO_STATE_THREAD(pystack_cur) = area + 40;  // frames taken after the push
        level1(&g_token_a);
    }
    EXPECT_EQ(XO_STATE_THREAD(pystack_cur), area + 8);
    // area is a local array, so the thread's pointer must leave it before the test ends.
    XO_STATE_THREAD(pystack_cur) = saved;
}

// A callback record: the node first, then the callback's own data.
struct recorder_t {
    // Only the node's address is handed over on registration; being the first member, it is also
    // the address of the whole record, which record() relies on in its cast.
    nlr_jump_callback_node_t node;
    int id;
    int *log;
    // The records share one counter, so the log shows the order in which the callbacks ran.
    int *log_len;
};

void record(void *ctx) {
    recorder_t *r = static_cast<recorder_t *>(ctx);
    r->log[(*r->log_len)++] = r->id;
}

__attribute__((noinline)) void deepest(int *log, int *len) {
    // The record lives in a frame that the jump abandons, so its callback has to run before that
    // stack space is reused.
    recorder_t r = {{}, 3, log, len};
    nlr_push_jump_callback(&r.node, record);
    level1(&g_token_a);
}

__attribute__((noinline)) void middle(int *log, int *len) {
    recorder_t r = {{}, 2, log, len};
    nlr_push_jump_callback(&r.node, record);
    deepest(log, len);
}

__attribute__((noinline)) void with_handler(int *log, int *len, void **caught) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        middle(log, len);
    } else {
        *caught = buf.ret_val;
    }
}

TEST(Nlr, JumpRunsOnlyTheDeeperCallbacksNewestFirst) {
    int log[8] = {};
    int len = 0;
    nlr_jump_callback_node_t *before = XO_STATE_THREAD(nlr_jump_callback_top);
    recorder_t outer = {{}, 1, log, &len};  // registered before the handler: must survive
    nlr_push_jump_callback(&outer.node, record);
    void *caught = nullptr;
    with_handler(log, &len, &caught);
    EXPECT_EQ(caught, &g_token_a);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(log[0], 3);
    EXPECT_EQ(log[1], 2);
    EXPECT_EQ(XO_STATE_THREAD(nlr_jump_callback_top), &outer.node);
    // Passing true runs the callback as it is removed, so id 1 reaches the log only now.
    nlr_pop_jump_callback(true);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(log[2], 1);
    EXPECT_EQ(XO_STATE_THREAD(nlr_jump_callback_top), before);
}

TEST(Nlr, PopJumpCallbackRunsItOnlyWhenAsked) {
    int log[2] = {};
    int len = 0;
    recorder_t r = {{}, 7, log, &len};
    nlr_push_jump_callback(&r.node, record);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(len, 0);
    // Once popped, the same node can be registered again.
    nlr_push_jump_callback(&r.node, record);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(log[0], 7);
}

}  // namespace

namespace {

// A jump that finds no handler cannot resume anywhere: it must stop, never return.
TEST(NlrDeathTest, JumpWithoutAHandlerIsFatal) {
    // With a handler still registered the jump would land there and the death check would prove
    // nothing.
    ASSERT_EQ(XO_STATE_THREAD(nlr_top), nullptr);
    // The statement runs in a child process, and the empty pattern accepts whatever it prints.
    EXPECT_DEATH(level1(&g_token_a), "");
}

}  // namespace
