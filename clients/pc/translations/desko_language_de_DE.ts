<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>desko</name>
    <message>
        <source>lan_device_name_pc</source>
        <translation>Arbeitsplatzrechner</translation>
    </message>
    <message>
        <source>lan_main_window_ready</source>
        <translation>Bereit zur Anmeldung</translation>
    </message>
    <message>
        <source>lan_dialog_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_dialog_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>lan_search_placeholder</source>
        <translation>Suchen</translation>
    </message>
</context>
</TS>
