<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>desko</name>
    <message>
        <source>lan_device_name_pc</source>
        <translation>Ordinateur de bureau</translation>
    </message>
    <message>
        <source>lan_main_window_ready</source>
        <translation>Prêt pour la connexion</translation>
    </message>
    <message>
        <source>lan_dialog_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_dialog_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>lan_search_placeholder</source>
        <translation>Rechercher</translation>
    </message>
</context>
</TS>
