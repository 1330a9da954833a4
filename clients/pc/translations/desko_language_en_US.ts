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
</TS>
