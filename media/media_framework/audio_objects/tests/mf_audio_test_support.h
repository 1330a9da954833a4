// One running framework instance for the audio object tests (instances are
// never shut down, so the process keeps one), with the audio object types
// registered, the codec modules installed and every status text and data
// message recorded per object. Each test names objects of its own.
#pragma once

#include "media/media_framework/testing/mf_test_client.h"

namespace AudioObjectsTest {

using MfTestClient::allTexts;
using MfTestClient::connect;
using MfTestClient::count;
using MfTestClient::create;
using MfTestClient::Data;
using MfTestClient::data;
using MfTestClient::destroy;
using MfTestClient::disconnect;
using MfTestClient::flush;
using MfTestClient::framework;
using MfTestClient::newHandle;
using MfTestClient::send;
using MfTestClient::setDataHook;
using MfTestClient::startingWith;
using MfTestClient::Text;
using MfTestClient::texts;

}  // namespace AudioObjectsTest
