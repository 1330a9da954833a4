// The composer's connections as the media framework's video connection
// records, for the framework's video_compose object: producers are joined
// to a pane's input record and a consumer to the output record with the
// framework's connect and disconnect; surfaces and hint records cross here.
// A requirements query on either side fills a video_backchannel.
//
// Owner: the framework object; create after the composer, destroy before
// it, with every record disconnected. Records are made and dropped on the
// object's worker; frame entries and requirements queries run on the
// producers' and the consumer's threads; connect and disconnect changes run
// while the framework holds both objects halted.
#pragma once

struct mf_video_input_connection;
struct mf_video_output_connection;
typedef struct video_compose video_compose;
typedef struct compose_framework_bridge compose_framework_bridge;

// composer outlives the bridge; null when composer is null.
compose_framework_bridge* compose_framework_bridge_create(video_compose* composer);
// Every record must be disconnected. Null is fine.
void compose_framework_bridge_destroy(compose_framework_bridge* bridge);

// The input record of the pane of input_index (made on first use), or null
// when the composer has no such pane.
mf_video_input_connection* compose_framework_bridge_input(compose_framework_bridge* bridge,
                                                          int input_index);
// Drops a pane's input record before its pane is destroyed; it must be
// disconnected. Nothing happens for an index without a record.
void compose_framework_bridge_drop_input(compose_framework_bridge* bridge, int input_index);
// The composer's output record.
mf_video_output_connection* compose_framework_bridge_output(compose_framework_bridge* bridge);
