// The composer's connections for the framework's video_compose object: the
// composer's output and pane inputs are the framework's video connection
// records themselves, which producers and a consumer are joined to with the
// framework's connect and disconnect. A requirements query on either side
// fills a video_backchannel.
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

// The input record of the pane of input_index (the pane's own), or null
// when the composer has no such pane.
mf_video_input_connection* compose_framework_bridge_input(compose_framework_bridge* bridge,
                                                          int input_index);
// Called before a pane is destroyed; its record, which goes with the pane,
// must be disconnected by then. Nothing to do here.
void compose_framework_bridge_drop_input(compose_framework_bridge* bridge, int input_index);
// The composer's output record.
mf_video_output_connection* compose_framework_bridge_output(compose_framework_bridge* bridge);
