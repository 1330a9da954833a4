/*
 * Expands the macro for the counting allocator that the tests use.
 */
#include "protocols/vn_messages_common/testing/vn_message_testing.h"

VN_DEFINE_COUNTING_ALLOCATOR()
