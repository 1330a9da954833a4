<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Desko::Ui::ControlCentre</name>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Layouts</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_tooltip</source>
        <translation>Choose the call’s layout</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf</source>
        <translation>Keypad</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_tooltip</source>
        <translation>Send touch tones to the call</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info_tooltip</source>
        <translation>Show the call’s information</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::Keypad</name>
    <message>
        <source>lan_in_call_dtmf_available_hint</source>
        <translation>Use the keypad to enter numbers, for example a meeting ID or a PIN.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_videosystem_connected</source>
        <translation>The keypad is not available while the call runs on a video system. Use the video system’s own keypad.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_phone_connected</source>
        <translation>The keypad is not available while the call runs on a phone. Use the phone’s own keypad.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallInfo</name>
    <message>
        <source>lan_calls_info_video_title</source>
        <translation>Video address</translation>
    </message>
    <message>
        <source>lan_calls_info_phone_title</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>lan_calls_info_call_id_title</source>
        <translation>Call ID</translation>
    </message>
    <message>
        <source>lan_calls_info_passcode_title</source>
        <translation>Passcode</translation>
    </message>
    <message>
        <source>lan_calls_info_web_title</source>
        <translation>Web</translation>
    </message>
    <message>
        <source>lan_encryption_status_title</source>
        <translation>Encryption</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time_no_seconds</source>
        <translation>d MMM yyyy, HH:mm</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_time_no_seconds</source>
        <translation>HH:mm</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallInfoEncryption</name>
    <message>
        <source>lan_encryption_status_unencrypted_participants</source>
        <translation>Some participants are not encrypted:</translation>
    </message>
    <message>
        <source>lan_encryption_status_all_encrypted</source>
        <translation>All participants are encrypted</translation>
    </message>
</context>
<context>
    <name>desko</name>
    <message>
        <source>lan_device_name_pc</source>
        <translation>Desktop computer</translation>
    </message>
    <message>
        <source>lan_main_window_ready</source>
        <translation>Ready to sign in</translation>
    </message>
    <message>
        <source>lan_dialog_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_dialog_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>lan_search_placeholder</source>
        <translation>Search</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenMemberListWidget</name>
    <message>
        <source>lan_management_view_member_list_expand_tooltip</source>
        <translation>Show all members</translation>
    </message>
    <message>
        <source>lan_management_view_member_list_close_tooltip</source>
        <translation>Show fewer members</translation>
    </message>
    <message>
        <source>lan_management_view_button_add_more</source>
        <translation>Add people</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_title</source>
        <translation>Call %1 instead?</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_body</source>
        <translation>A meeting replaces the people you have added.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListEdit</name>
    <message>
        <source>lan_huddlets_member_entry_placeholder</source>
        <translation>Add members by name or address</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder</source>
        <translation>Enter a name, address or number</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_join</source>
        <translation>Enter a meeting address to join</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_non_empty</source>
        <translation>Add more people</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListContactSearchBody</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Recent</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Directory</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenMemberListContactMethodChooser</name>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Remove</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConversationEditor</name>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Start a new call</translation>
    </message>
    <message>
        <source>lan_new_call_title_text_join</source>
        <translation>Join a meeting</translation>
    </message>
    <message>
        <source>lan_new_call_call_not_found</source>
        <translation>No meeting was found at this address</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HintWindow</name>
    <message>
        <source>lan_new_call_hint_video_call</source>
        <translation>Type a meeting address to join the meeting</translation>
    </message>
    <message>
        <source>lan_new_call_hint_video_system</source>
        <translation>Type a video system's address to call it</translation>
    </message>
    <message>
        <source>lan_new_call_hint_contact</source>
        <translation>Type a name to find a contact or a colleague</translation>
    </message>
    <message>
        <source>lan_new_call_hint_phone</source>
        <translation>Type a phone number to call it</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SignInWidget</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>lan_login_username_placeholder</source>
        <translation>Address (name@domain)</translation>
    </message>
    <message>
        <source>lan_login_password_placeholder</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>lan_login_server_address_placeholder</source>
        <translation>Server (host or host:port)</translation>
    </message>
    <message>
        <source>lan_login_sign_me_in</source>
        <translation>Remember my password</translation>
    </message>
    <message>
        <source>lan_login_using_cac_auth</source>
        <translation>Signing in with your smart card</translation>
    </message>
    <message>
        <source>lan_login_cert_JID</source>
        <translation>Signing in with the certificate of</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>lan_login_enter_username_form</source>
        <translation>Enter your address as name@domain</translation>
    </message>
    <message>
        <source>lan_login_enter_password</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>lan_login_failed_system_maintenance</source>
        <translation>The service is under maintenance. Try again later.</translation>
    </message>
    <message>
        <source>lan_login_failed_cluster_failure</source>
        <translation>The service cannot take your sign-in right now.</translation>
    </message>
    <message>
        <source>lan_login_failed_client_too_old</source>
        <translation>This version of the program is too old for the service.</translation>
    </message>
    <message>
        <source>lan_login_failed_no_network</source>
        <translation>No network connection.</translation>
    </message>
    <message>
        <source>lan_login_failed_check_user</source>
        <translation>The server for this address was not found. Check the address.</translation>
    </message>
    <message>
        <source>lan_login_failed_unable_to_connect</source>
        <translation>The server could not be reached.</translation>
    </message>
    <message>
        <source>lan_login_failed_tls</source>
        <translation>A secure connection to the server failed.</translation>
    </message>
    <message>
        <source>lan_login_failed_connection_error</source>
        <translation>The connection to the server failed.</translation>
    </message>
    <message>
        <source>lan_login_failed_authentication</source>
        <translation>Wrong address or password.</translation>
    </message>
    <message>
        <source>lan_login_failed_unknown</source>
        <translation>Signing in failed.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectButton</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_login_wait_for_disconnect</source>
        <translation>Please wait…</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LoginOptions</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>Join a call</translation>
    </message>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::JoinCallWidget</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>Join a call</translation>
    </message>
    <message>
        <source>lan_login_click_invitation_link</source>
        <translation>To join a call, open the invitation link you were sent.</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LoginWidget</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LoginWarning</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>lan_login_warning_federal</source>
        <translation>The notice that must be accepted before using this service is missing.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BadCertificateDialog</name>
    <message>
        <source>lan_login_cert_failure</source>
        <translation>Certificate problem</translation>
    </message>
    <message>
        <source>lan_login_invalid_connecting_certificate</source>
        <translation>The server's certificate could not be verified.</translation>
    </message>
    <message>
        <source>lan_login_dont_show_warning</source>
        <translation>Do not warn me again</translation>
    </message>
    <message>
        <source>lan_login_cancel_connection</source>
        <translation>Cancel connection</translation>
    </message>
    <message>
        <source>lan_login_connect_anyway</source>
        <translation>Connect anyway</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_self_signed</source>
        <translation>The certificate is self-signed.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_expired</source>
        <translation>The certificate has expired.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_found</source>
        <translation>The certificate does not name this server.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_untrusted</source>
        <translation>The certificate is not trusted.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_store</source>
        <translation>The system's certificate store could not be opened.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_store_error</source>
        <translation>The system's certificate store reported an error.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_cert</source>
        <translation>The server sent no certificate.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_get_issuer_certificate</source>
        <translation>The issuer of the server's certificate is unknown.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decrypt_cert_signature</source>
        <translation>The signature of the server's certificate could not be read.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decode_issuer_public_key</source>
        <translation>The public key of the certificate's issuer could not be read.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_signature_failed</source>
        <translation>The signature of the server's certificate is not valid.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_yet_valid</source>
        <translation>The server's certificate is not valid yet.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_before_error</source>
        <translation>The start date of the server's certificate cannot be read.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_after_error</source>
        <translation>The end date of the server's certificate cannot be read.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_chain</source>
        <translation>The server's certificate chain is not valid.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_ca_not_found</source>
        <translation>The certificate authority that issued the server's certificate is not trusted on this computer.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_purpose</source>
        <translation>The server's certificate is not meant for this use.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_ca</source>
        <translation>A certificate in the server's chain is not a valid certificate authority.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_rejected</source>
        <translation>The server's certificate authority is marked as rejected.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_chain_too_long</source>
        <translation>The server's certificate chain is too long.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_other_reason</source>
        <translation>The server's certificate could not be verified.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_san_present</source>
        <translation>The server's certificate names no server.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_malformed_certificate</source>
        <translation>The server's certificate is malformed.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_certificate_error</source>
        <translation>The server's name could not be checked against its certificate.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MainWindow</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
    <message>
        <source>lan_main_window_signed_in</source>
        <translation>Signed in</translation>
    </message>
    <message>
        <source>lan_main_window_connection_lost</source>
        <translation>Connection to the server lost. Reconnecting…</translation>
    </message>
    <message>
        <source>lan_main_window_title_in_call</source>
        <translation>Desko – %1</translation>
    </message>
    <message>
        <source>lan_user_menu_presence_online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>lan_main_window_joining_call</source>
        <translation>Joining the call…</translation>
    </message>
    <message>
        <source>lan_main_window_presenting</source>
        <translation>Presenting your screen</translation>
    </message>
    <message>
        <source>lan_main_window_unnamed_call</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>lan_main_window_in_call</source>
        <translation>In call: %1</translation>
    </message>
    <message>
        <source>lan_main_window_call_interrupted</source>
        <translation>Call interrupted

The connection to the call service was lost.
You will rejoin “%1” as soon as the service is back.</translation>
    </message>
    <message>
        <source>lan_call_ended_title</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>lan_call_ended_by_service_body</source>
        <translation>“%1” has ended: the call service ended the call or removed you from it.</translation>
    </message>
    <message>
        <source>lan_call_ended_rejoin_refused_body</source>
        <translation>“%1” has ended: the connection to the call service was lost, and once it was back the service did not let you rejoin the call.</translation>
    </message>
    <message>
        <source>lan_main_window_meeting_id</source>
        <translation>Meeting %1</translation>
    </message>
    <message>
        <source>lan_link_message_title</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>lan_link_not_found_body</source>
        <translation>No conference was found for the link %1.</translation>
    </message>
    <message>
        <source>lan_link_join_failed_body</source>
        <translation>The call of this link could not be joined.</translation>
    </message>
    <message>
        <source>lan_dialog_ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenMenuBar</name>
    <message>
        <source>lan_toolbar_new_call</source>
        <translation>New call</translation>
    </message>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Start a new call</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_calls</source>
        <translation>Conversations</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_huddlets</source>
        <translation>Groups</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio and video</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call</source>
        <translation>Join call</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call_tooltip</source>
        <translation>Join a call</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenListButton</name>
    <message>
        <source>lan_calls_list_incoming_call</source>
        <translation>Incoming call</translation>
    </message>
    <message>
        <source>lan_calls_list_hours_mins</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>lan_calls_list_mins_secs</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>lan_calls_list_started_call</source>
        <translation>Call started</translation>
    </message>
    <message>
        <source>lan_calls_list_ended_call</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>lan_calls_list_call_no_time</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>lan_calls_list_missed_call</source>
        <translation>Missed call</translation>
    </message>
    <message>
        <source>lan_calls_list_unanswered_call</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>lan_calls_list_call_num_participants</source>
        <translation>%1 in the call</translation>
    </message>
    <message>
        <source>lan_calls_list_unread_messages</source>
        <translation>unread messages</translation>
    </message>
    <message>
        <source>lan_calls_list_huddlet_num_participants</source>
        <translation>%1 in the group's call</translation>
    </message>
    <message>
        <source>lan_contacts_presence_offline_tooltip</source>
        <translation>%1 is offline</translation>
    </message>
    <message>
        <source>lan_contacts_presence_busy_tooltip</source>
        <translation>%1 is busy</translation>
    </message>
    <message>
        <source>lan_contacts_presence_online_tooltip</source>
        <translation>%1 is online</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenCallButton</name>
    <message>
        <source>lan_call_button_tooltip_join</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>lan_call_button_tooltip_join_more</source>
        <translation>Choose how to take part</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenContactPopupWindow</name>
    <message>
        <source>lan_contacts_button_chat</source>
        <translation>Chat</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ScheduleDialog</name>
    <message>
        <source>lan_schedule_call_name</source>
        <translation>Name of the call</translation>
    </message>
    <message>
        <source>lan_schedule_starts</source>
        <translation>Starts</translation>
    </message>
    <message>
        <source>lan_schedule_ends</source>
        <translation>Ends</translation>
    </message>
    <message>
        <source>lan_huddlets_passcode_entry_placeholder</source>
        <translation>Passcode (optional)</translation>
    </message>
    <message>
        <source>lan_schedule_send_invitations</source>
        <translation>Send invitations</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ActiveCallIndicator</name>
    <message>
        <source>lan_toolbar_return_to_call</source>
        <translation>Return to call</translation>
    </message>
    <message>
        <source>lan_toolbar_return_to_call_tooltip</source>
        <translation>Return to %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InCallMenuBar</name>
    <message>
        <source>lan_toolbar_back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>lan_toolbar_fullscreen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>lan_toolbar_exit_fullscreen</source>
        <translation>Leave full screen</translation>
    </message>
    <message>
        <source>lan_toolbar_participant_list_tooltip</source>
        <translation>Participants</translation>
    </message>
    <message>
        <source>lan_toolbar_chat_tooltip</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio and video</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>lan_toolbar_more_settings_tooltip</source>
        <translation>More</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop_tooltip</source>
        <translation>Share an application or your desktop</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::TrayNotifier</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
    <message>
        <source>lan_systray_new_messages</source>
        <translation>You have new messages</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AudioSettings</name>
    <message>
        <source>lan_call_settings_microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>lan_microphone_mute</source>
        <translation>Mute the microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Speakers</translation>
    </message>
    <message>
        <source>lan_call_settings_test_speakers_tooltip</source>
        <translation>Play a test sound</translation>
    </message>
    <message>
        <source>lan_microphone_disabled_for_endpoint</source>
        <translation>The microphone of %1 is in use</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Unmute the microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_default_device</source>
        <translation>Default device</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoSettings</name>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Camera settings</translation>
    </message>
    <message>
        <source>lan_call_settings_no_camera</source>
        <translation>No camera found</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreMicrophoneSettings</name>
    <message>
        <source>lan_call_settings_adjust_mic_auto</source>
        <translation>Adjust the microphone level automatically</translation>
    </message>
    <message>
        <source>lan_call_settings_noise_suppression</source>
        <translation>Suppress background noise</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSpeakersSettings</name>
    <message>
        <source>lan_call_settings_echo_cancel</source>
        <translation>Cancel echo</translation>
    </message>
    <message>
        <source>lan_call_settings_audio_boost</source>
        <translation>Boost the audio</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualitySettings</name>
    <message>
        <source>lan_call_settings_video_quality_high</source>
        <translation>High</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_low</source>
        <translation>Low</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BandwidthSettings</name>
    <message>
        <source>lan_call_settings_max_down_speed</source>
        <translation>Maximum download speed</translation>
    </message>
    <message>
        <source>lan_call_settings_max_up_speed</source>
        <translation>Maximum upload speed</translation>
    </message>
    <message>
        <source>lan_call_settings_unlimit_bandwidth</source>
        <translation>Unlimited</translation>
    </message>
    <message>
        <source>lan_call_settings_limit_bandwidth</source>
        <translation>%1 kbit/s</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DiagnosticsWindow</name>
    <message>
        <source>lan_diagnostics_media_session_failed</source>
        <translation>Media connection failed</translation>
    </message>
    <message>
        <source>lan_diagnostics_media_connection_failed</source>
        <translation>The media connection of the call failed. You can save a diagnostics file for your support team.</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_description</source>
        <translation>Describe what went wrong, then save the diagnostics file for your support team.</translation>
    </message>
    <message>
        <source>lan_diagnostics_prompt</source>
        <translation>What happened?</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_diagnostic_file</source>
        <translation>Save diagnostics file</translation>
    </message>
    <message>
        <source>lan_diagnostics_gathering</source>
        <translation>Gathering diagnostics...</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write</source>
        <translation>The diagnostics file cannot be written</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write_close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send</source>
        <translation>The diagnostics could not be sent to the service</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send_close</source>
        <translation>Save anyway</translation>
    </message>
    <message>
        <source>lan_diagnostics_complete</source>
        <translation>Diagnostics gathered</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>lan_diagnostics_log_file</source>
        <translation>Log files (*.log)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::UserMenuContent</name>
    <message>
        <source>lan_user_menu_logout</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help</source>
        <translation>Online help</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help_tooltip</source>
        <translation>Open the online help</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic</source>
        <translation>Diagnostic information</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic_tooltip</source>
        <translation>Gather and save diagnostic information</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about_tooltip</source>
        <translation>About this program</translation>
    </message>
    <message>
        <source>lan_user_menu_button_more_settings</source>
        <translation>More settings</translation>
    </message>
    <message>
        <source>lan_user_menu_tavrin_help_url</source>
        <translation>https://example.test/help</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::UserMenu</name>
    <message>
        <source>lan_user_menu_title</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AboutBox</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
    <message>
        <source>lan_user_menu_about_html</source>
        <translation>&lt;p&gt;Desko version %1&lt;/p&gt;&lt;p&gt;Copyright %2&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::PreferencesTab</name>
    <message>
        <source>lan_user_menu_start_when_os_starts</source>
        <translation>Start when the computer starts</translation>
    </message>
    <message>
        <source>lan_user_menu_keep_in_taskbar</source>
        <translation>Keep running in the taskbar when closed</translation>
    </message>
    <message>
        <source>lan_user_menu_title_windows</source>
        <translation>System</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_call_notification</source>
        <translation>Incoming calls</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_msg_notification</source>
        <translation>Incoming messages</translation>
    </message>
    <message>
        <source>lan_user_menu_other_sounds</source>
        <translation>Other sounds</translation>
    </message>
    <message>
        <source>lan_user_menu_title_sounds</source>
        <translation>Sounds</translation>
    </message>
    <message>
        <source>lan_user_menu_system_language</source>
        <translation>System language</translation>
    </message>
    <message>
        <source>lan_user_menu_language_restart_hint</source>
        <translation>The new language applies after a restart</translation>
    </message>
    <message>
        <source>lan_user_menu_language</source>
        <translation>Language</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AdvancedTab</name>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Video quality</translation>
    </message>
    <message>
        <source>lan_call_settings_bandwidth</source>
        <translation>Bandwidth</translation>
    </message>
    <message>
        <source>lan_call_settings_microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Speakers</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSettingsWindow</name>
    <message>
        <source>lan_user_menu_more_settings_title</source>
        <translation>More settings</translation>
    </message>
    <message>
        <source>lan_user_menu_preferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>lan_call_settings_advanced</source>
        <translation>Advanced</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LaunchLinks</name>
    <message>
        <source>lan_link_present_title</source>
        <translation>Present your screen?</translation>
    </message>
    <message>
        <source>lan_link_present_body</source>
        <translation>The link %1 asks to present your screen when you join. Present it?</translation>
    </message>
    <message>
        <source>lan_link_switch_title</source>
        <translation>Sign out?</translation>
    </message>
    <message>
        <source>lan_link_switch_body</source>
        <translation>The link is for a guest of %1. Sign out of your account to follow it?</translation>
    </message>
    <message>
        <source>lan_link_decline_button</source>
        <translation>No</translation>
    </message>
    <message>
        <source>lan_link_accept_button</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>lan_update_dialog_title</source>
        <translation>Update available</translation>
    </message>
    <message>
        <source>lan_update_dialog_body</source>
        <translation>Version %1 is ready to install.</translation>
    </message>
    <message>
        <source>lan_update_dialog_later_button</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>lan_update_dialog_now_button</source>
        <translation>Update now</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MenuBar</name>
    <message>
        <source>lan_microphone_mute</source>
        <translation>Mute the microphone</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Unmute the microphone</translation>
    </message>
    <message>
        <source>lan_microphone_system_access</source>
        <translation>The meeting muted you. Click to unmute yourself</translation>
    </message>
    <message>
        <source>lan_microphone_system_no_access</source>
        <translation>The meeting muted you. Only the host can unmute you</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ShareApplicationTopPanel</name>
    <message>
        <source>lan_share_computer_sound</source>
        <translation>Share computer sound</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MinimisedMenuBar</name>
    <message>
        <source>lan_share_item_stop</source>
        <translation>Stop sharing</translation>
    </message>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Layouts</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CameraSettingsDialog</name>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Camera settings</translation>
    </message>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Video quality</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SelfView</name>
    <message>
        <source>lan_self_view_no_picture</source>
        <translation>No picture from the camera yet</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoStreamButton</name>
    <message>
        <source>lan_layout_automatic</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>lan_layout_all_equal</source>
        <translation>All equal</translation>
    </message>
    <message>
        <source>lan_layout_speaker</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>lan_layout_telepresence</source>
        <translation>Telepresence</translation>
    </message>
    <message>
        <source>lan_layout_presentation</source>
        <translation>Presentation</translation>
    </message>
    <message>
        <source>lan_layout_presentation_video</source>
        <translation>Combined</translation>
    </message>
    <message>
        <source>lan_layout_audio</source>
        <translation>Audio only</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLayoutPicker</name>
    <message>
        <source>lan_in_call_layouts_video_endpoint_hint</source>
        <translation>Layout shown on %1</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_this_device_hint</source>
        <translation>Layout shown on this device (%1)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::PopupMenu</name>
    <message>
        <source>lan_calls_popup_title</source>
        <translation>Presentation</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popout</source>
        <translation>Pop out</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popin</source>
        <translation>Pop back in</translation>
    </message>
    <message>
        <source>lan_calls_popup_zoom</source>
        <translation>Zoom</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantMenu</name>
    <message>
        <source>lan_participant_list_is_audio_muted</source>
        <translation>Has muted the microphone</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_audio</source>
        <translation>Unmute audio</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_audio</source>
        <translation>Mute audio</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_video</source>
        <translation>Turn video on</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_video</source>
        <translation>Turn video off</translation>
    </message>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Remove from the call</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveDialog</name>
    <message>
        <source>lan_leave_call_options_leave</source>
        <translation>Leave call</translation>
    </message>
    <message>
        <source>lan_leave_call_options_owner_info</source>
        <translation>The others stay in the call. You can join again while it lasts.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_can_rejoin</source>
        <translation>You can join again from the group.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_cant_rejoin</source>
        <translation>You can only join again if you are invited.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect</source>
        <translation>Disconnect this device</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect_info_others</source>
        <translation>You stay in the call on your other device.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end</source>
        <translation>End call for everyone</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end_many</source>
        <translation>Everybody in the call is disconnected.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveButton</name>
    <message>
        <source>lan_leave_call_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave</source>
        <translation>Leave</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave_options_tooltip</source>
        <translation>More ways to leave</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_leave</source>
        <translation>Leave the call</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_end</source>
        <translation>End the call</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoDisplayWindow</name>
    <message>
        <source>lan_self_view_camera_off</source>
        <translation>Camera off</translation>
    </message>
    <message>
        <source>lan_self_view_camera_muted</source>
        <translation>Camera muted</translation>
    </message>
    <message>
        <source>lan_self_view_no_camera</source>
        <translation>No camera</translation>
    </message>
    <message>
        <source>lan_self_view_connected_to_endpoint</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>lan_starting_call_view_screen_share</source>
        <translation>Presentation only</translation>
    </message>
    <message>
        <source>lan_starting_call_no_current_shareshare</source>
        <translation>Nobody is presenting yet</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_huddlet</source>
        <translation>Nobody else from the group is here yet</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_call</source>
        <translation>Nobody else is here yet</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SeparatePresentationWindow</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::TinyVideoWindow</name>
    <message>
        <source>lan_main_window_title</source>
        <translation>Desko</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::StartingCallWindow</name>
    <message>
        <source>lan_starting_call_type_passcode</source>
        <translation>Type the passcode</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>lan_starting_call_passcode_incorrect</source>
        <translation>This passcode isn't correct.</translation>
    </message>
    <message>
        <source>lan_starting_call_connecting_participants</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing_device</source>
        <translation>Calling your device…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing</source>
        <translation>Ringing…</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_connect</source>
        <translation>The call could not be connected.</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_start</source>
        <translation>The call could not be started.</translation>
    </message>
    <message>
        <source>lan_starting_call_no_longer_exists</source>
        <translation>This call no longer exists.</translation>
    </message>
    <message>
        <source>lan_starting_call_unnamed_call</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_starting_call_try_again</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>lan_starting_call_sign_in_failed</source>
        <translation>Could not connect to the service for this meeting. Check your network connection, then try again.</translation>
    </message>
    <message>
        <source>lan_starting_call_link_refused</source>
        <translation>This meeting link can no longer be used. Ask for a new link.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlertBox</name>
    <message>
        <source>lan_incoming_call_window_title</source>
        <translation>Incoming call</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlert</name>
    <message>
        <source>lan_incoming_call_button_decline</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_answer</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_later</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_join_now</source>
        <translation>Join now</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>lan_participant_list_status_busy</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Declined</translation>
    </message>
    <message>
        <source>lan_participant_list_status_no_answer</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>lan_participan_list_status_cancelled</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Unable to connect</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AddParticipantList</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Recent</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Directory</translation>
    </message>
    <message>
        <source>lan_participant_list_searchbox_text</source>
        <translation>Add a name or address</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantList</name>
    <message>
        <source>lan_participant_list_title_in_call</source>
        <translation>In call</translation>
    </message>
    <message>
        <source>lan_participant_list_title_invited</source>
        <translation>Invited</translation>
    </message>
    <message>
        <source>lan_participant_list_guest</source>
        <translation>%1 (guest)</translation>
    </message>
    <message>
        <source>lan_participant_list_contact_method_tooltip</source>
        <translation>Choose how to reach this person</translation>
    </message>
    <message>
        <source>lan_participant_list_cancel_call_tooltip</source>
        <translation>Cancel the invitation</translation>
    </message>
    <message>
        <source>lan_participant_list_status_inviting</source>
        <translation>Inviting…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Call failed</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DiallingLine</name>
    <message>
        <source>lan_participant_list_status_ringing</source>
        <translation>Ringing…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_connecting</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Declined</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Call failed</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Unable to connect</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_participant_list_button_retry</source>
        <translation>Try again</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MiniBar</name>
    <message>
        <source>lan_mini_bar_sharing</source>
        <translation>SHARING</translation>
    </message>
    <message>
        <source>lan_mini_bar_sharing_title</source>
        <translation>SHARING: %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDeviceBody</name>
    <message>
        <source>lan_tcequip_title</source>
        <translation>Join with</translation>
    </message>
    <message>
        <source>lan_tcequip_this_computer</source>
        <translation>This computer</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen</source>
        <translation>Share my screen only</translation>
    </message>
    <message>
        <source>lan_tcequip_view_screen_share</source>
        <translation>View the shared screen only</translation>
    </message>
    <message>
        <source>lan_tcequip_use_video_system</source>
        <translation>A video system</translation>
    </message>
    <message>
        <source>lan_tcequip_use_phone</source>
        <translation>A phone</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Share your screen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDevice</name>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Share your screen</translation>
    </message>
    <message>
        <source>lan_tcequip_video_system</source>
        <translation>Video system</translation>
    </message>
    <message>
        <source>lan_tcequip_phone</source>
        <translation>Phone</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DisconnectDeviceWidget</name>
    <message>
        <source>lan_tcequip_disconnect</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VerticalRadioButton</name>
    <message>
        <source>lan_tcequip_single_screen</source>
        <translation>One screen</translation>
    </message>
    <message>
        <source>lan_tcequip_dual_screen</source>
        <translation>Two screens</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DevicesList</name>
    <message>
        <source>lan_tcequip_type_video_address</source>
        <translation>Type a video address</translation>
    </message>
    <message>
        <source>lan_tcequip_type_phone_number</source>
        <translation>Type a phone number</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_video</source>
        <translation>Connect video system</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_phone</source>
        <translation>Call phone</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityMessagesLists</name>
    <message>
        <source>lan_notifications_warning_camera_muted</source>
        <translation>Your camera is off.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_low_frame_rate</source>
        <translation>Your camera is sending few pictures.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_no_device</source>
        <translation>No camera was found.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_device_failed</source>
        <translation>Your camera stopped working.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_run_failed</source>
        <translation>Your camera could not be started.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_failed</source>
        <translation>Video cannot be shown on this computer.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_stopped</source>
        <translation>The video display stopped.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_audio_device_failed</source>
        <translation>The sound device is not working.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_echo</source>
        <translation>Others may hear an echo of themselves.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_no_device</source>
        <translation>No microphone was found.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_too_loud</source>
        <translation>Your microphone is too loud.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_muted</source>
        <translation>Your microphone is muted.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_low_volume</source>
        <translation>Your microphone is very quiet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_device_failed</source>
        <translation>Your microphone stopped working.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_loss</source>
        <translation>Sound from the call is breaking up.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_no_device</source>
        <translation>No speakers were found.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_muted</source>
        <translation>Your speakers are muted.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_low_volume</source>
        <translation>Your speakers are very quiet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_device_failed</source>
        <translation>Your speakers stopped working.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_stopped</source>
        <translation>Sound playback stopped.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_system_low_cpu</source>
        <translation>This computer is too busy for the call.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_packet_loss</source>
        <translation>The network is losing part of the call.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_no_packets</source>
        <translation>Nothing is arriving from the call.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_high_delay</source>
        <translation>The network is slow: the call is delayed.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_decryption_failure</source>
        <translation>Part of the call could not be decrypted.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_jitter</source>
        <translation>The network is uneven: the call may stutter.</translation>
    </message>
    <message>
        <source>lan_notifications_lost_connection</source>
        <translation>Connection to the server lost. Reconnecting…</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_blocked</source>
        <translation>Your microphone was muted by the meeting.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_unblocked</source>
        <translation>The meeting lets you unmute your microphone again.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_blocked</source>
        <translation>Your camera was turned off by the meeting.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_unblocked</source>
        <translation>The meeting lets you turn your camera on again.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityBar</name>
    <message>
        <source>lan_notifications_send_diagnostics</source>
        <translation>Send diagnostics</translation>
    </message>
    <message>
        <source>lan_notifications_sending_diagnostics</source>
        <translation>Sending…</translation>
    </message>
    <message>
        <source>lan_notifications_sent_diagnostics</source>
        <translation>Diagnostics sent</translation>
    </message>
    <message>
        <source>lan_diagnostics_send_failed</source>
        <translation>Could not send</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ChatWindow</name>
    <message>
        <source>lan_management_view_chat_button</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>lan_chat_messages_disabled_for_conversation</source>
        <translation>Messages are turned off here</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time_no_seconds</source>
        <translation>d MMM yyyy, HH:mm</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_time_no_seconds</source>
        <translation>HH:mm</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time</source>
        <translation>d MMM yyyy, HH:mm:ss</translation>
    </message>
    <message>
        <source>lan_chat_incoming_call</source>
        <translation>Incoming call</translation>
    </message>
    <message>
        <source>lan_chat_outgoing_call</source>
        <translation>Outgoing call</translation>
    </message>
    <message>
        <source>lan_chat_call_ended</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>lan_chat_hours_mins</source>
        <translation> · %1 h %2 min</translation>
    </message>
    <message>
        <source>lan_chat_mins_secs</source>
        <translation> · %1 min %2 s</translation>
    </message>
    <message>
        <source>lan_chat_missed_call</source>
        <translation>Missed call</translation>
    </message>
    <message>
        <source>lan_chat_unanswered_call</source>
        <translation>Unanswered call</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted</source>
        <translation>Messages deleted by %1 on %2</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted_api</source>
        <translation>Messages deleted on %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MessageBoardTextEdit</name>
    <message>
        <source>lan_chat_enter_message_placeholder</source>
        <translation>Type a message</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InvitationPanel</name>
    <message>
        <source>lan_invitation_dialog_title</source>
        <translation>Invite people</translation>
    </message>
    <message>
        <source>lan_invitation_email_button</source>
        <translation>Invite by e-mail</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_button</source>
        <translation>Copy invitation</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_button</source>
        <translation>Copy web link</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_complete</source>
        <translation>The invitation is on the clipboard</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_complete</source>
        <translation>The web link of %1 is on the clipboard</translation>
    </message>
    <message>
        <source>lan_email_invite_subject</source>
        <translation>Invitation to a video call</translation>
    </message>
    <message>
        <source>lan_email_invite_introduction</source>
        <translation>You are invited to a video call.</translation>
    </message>
    <message>
        <source>lan_email_invite_weblink</source>
        <translation>Join from your browser: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_id</source>
        <translation>Call ID: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in</source>
        <translation>Or call in:</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_video</source>
        <translation>From a video system: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone</source>
        <translation>By phone: %1, call ID %2</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone_no_id</source>
        <translation>By phone: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_passcode</source>
        <translation>Passcode: %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantsWidget</name>
    <message>
        <source>lan_participant_list_sidebar_header</source>
        <translation>Participants</translation>
    </message>
    <message>
        <source>lan_participant_list_sidebar_button_call</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>lan_participant_list_sidebar_button_invite</source>
        <translation>Invite</translation>
    </message>
    <message>
        <source>lan_in_call_call_participants_tooltip</source>
        <translation>Call people into this meeting</translation>
    </message>
    <message>
        <source>lan_in_call_add_participants_tooltip</source>
        <translation>Send an invitation to this meeting</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaControlMenu</name>
    <message>
        <source>lan_participant_list_mute_all_audio</source>
        <translation>Block all audio</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_all_audio</source>
        <translation>Unblock all audio</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaConfirmationDialog</name>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt</source>
        <translation>Block the audio of all participants?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt_unblock</source>
        <translation>Unblock the audio of all participants?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_block_permission</source>
        <translation>Participants with permission can unblock their audio.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactEditor</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>First name</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Last name</translation>
    </message>
    <message>
        <source>lan_contacts_display_as</source>
        <translation>Display as</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Job title</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Account address</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_placeholder</source>
        <translation>name@domain</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_duplicate</source>
        <translation>This address is already one of your contacts.</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_invalid</source>
        <translation>Enter an address as name@domain.</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>lan_contacts_method_email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_sip</source>
        <translation>Add a video address</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_phone</source>
        <translation>Add a phone number</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_email</source>
        <translation>Add an e-mail address</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_button</source>
        <translation>Delete contact</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_title</source>
        <translation>Delete %1?</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_body</source>
        <translation>The contact is removed from your contacts.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactMethodBox</name>
    <message>
        <source>lan_contacts_label_home</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>lan_contacts_label_work</source>
        <translation>Work</translation>
    </message>
    <message>
        <source>lan_contacts_label_mobile</source>
        <translation>Mobile</translation>
    </message>
    <message>
        <source>lan_contacts_label_lync</source>
        <translation>Lync</translation>
    </message>
    <message>
        <source>lan_contacts_label_skype</source>
        <translation>Skype</translation>
    </message>
    <message>
        <source>lan_contacts_label_other</source>
        <translation>Other</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactsList</name>
    <message>
        <source>lan_contacts_search_placeholder</source>
        <translation>Search contacts</translation>
    </message>
    <message>
        <source>lan_contacts_add_contact</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <source>lan_management_view_title_draft</source>
        <translation>Draft</translation>
    </message>
    <message>
        <source>lan_contacts_new_contact_menu_item</source>
        <translation>New contact</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Directory</translation>
    </message>
    <message>
        <source>lan_management_view_title_no_results</source>
        <translation>No results</translation>
    </message>
    <message>
        <source>lan_contacts_no_contacts_in_list</source>
        <translation>You have no contacts yet. Add one with the button below, or search the directory above.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactExtraInfo</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>First name</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Last name</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Job title</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Account address</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>lan_contacts_method_email</source>
        <translation>E-mail</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactHeader</name>
    <message>
        <source>lan_management_view_button_info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>lan_contacts_view_details</source>
        <translation>Show the contact's details</translation>
    </message>
    <message>
        <source>lan_management_view_button_edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>lan_contacts_edit_tooltip</source>
        <translation>Edit this contact</translation>
    </message>
    <message>
        <source>lan_contacts_button_add_contact</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <source>lan_contacts_add_to_local_contacts</source>
        <translation>Add to your contacts</translation>
    </message>
</context>
</TS>
