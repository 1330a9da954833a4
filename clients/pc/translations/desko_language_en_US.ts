<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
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
</context>
</TS>
