<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Desko::Ui::ControlCentre</name>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Ansichten</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_tooltip</source>
        <translation>Ansicht des Anrufs wählen</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf</source>
        <translation>Tastenfeld</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_tooltip</source>
        <translation>Tastentöne an den Anruf senden</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info_tooltip</source>
        <translation>Informationen zum Anruf anzeigen</translation>
    </message>
</context>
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
<context>
    <name>Desko::Ui::HomeScreenMemberListWidget</name>
    <message>
        <source>lan_management_view_member_list_expand_tooltip</source>
        <translation>Alle Mitglieder anzeigen</translation>
    </message>
    <message>
        <source>lan_management_view_member_list_close_tooltip</source>
        <translation>Weniger Mitglieder anzeigen</translation>
    </message>
    <message>
        <source>lan_management_view_button_add_more</source>
        <translation>Personen hinzufügen</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_title</source>
        <translation>Stattdessen %1 anrufen?</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_body</source>
        <translation>Eine Besprechung ersetzt die hinzugefügten Personen.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListEdit</name>
    <message>
        <source>lan_huddlets_member_entry_placeholder</source>
        <translation>Mitglieder nach Name oder Adresse hinzufügen</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder</source>
        <translation>Name, Adresse oder Nummer eingeben</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_join</source>
        <translation>Besprechungsadresse zum Teilnehmen eingeben</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_non_empty</source>
        <translation>Weitere Personen hinzufügen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListContactSearchBody</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Zuletzt</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Kontakte</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Verzeichnis</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenMemberListContactMethodChooser</name>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConversationEditor</name>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Neuen Anruf starten</translation>
    </message>
    <message>
        <source>lan_new_call_title_text_join</source>
        <translation>An einem Meeting teilnehmen</translation>
    </message>
    <message>
        <source>lan_new_call_call_not_found</source>
        <translation>Unter dieser Adresse wurde kein Meeting gefunden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HintWindow</name>
    <message>
        <source>lan_new_call_hint_video_call</source>
        <translation>Geben Sie die Adresse eines Meetings ein, um teilzunehmen</translation>
    </message>
    <message>
        <source>lan_new_call_hint_video_system</source>
        <translation>Geben Sie die Adresse eines Videosystems ein, um es anzurufen</translation>
    </message>
    <message>
        <source>lan_new_call_hint_contact</source>
        <translation>Geben Sie einen Namen ein, um einen Kontakt oder Kollegen zu finden</translation>
    </message>
    <message>
        <source>lan_new_call_hint_phone</source>
        <translation>Geben Sie eine Telefonnummer ein, um sie anzurufen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SignInWidget</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>lan_login_username_placeholder</source>
        <translation>Adresse (name@domäne)</translation>
    </message>
    <message>
        <source>lan_login_password_placeholder</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>lan_login_server_address_placeholder</source>
        <translation>Server (Host oder Host:Port)</translation>
    </message>
    <message>
        <source>lan_login_sign_me_in</source>
        <translation>Passwort speichern</translation>
    </message>
    <message>
        <source>lan_login_using_cac_auth</source>
        <translation>Anmeldung mit Ihrer Chipkarte</translation>
    </message>
    <message>
        <source>lan_login_cert_JID</source>
        <translation>Anmeldung mit dem Zertifikat von</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>lan_login_enter_username_form</source>
        <translation>Geben Sie Ihre Adresse als name@domäne ein</translation>
    </message>
    <message>
        <source>lan_login_enter_password</source>
        <translation>Geben Sie Ihr Passwort ein</translation>
    </message>
    <message>
        <source>lan_login_failed_system_maintenance</source>
        <translation>Der Dienst wird gewartet. Versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>lan_login_failed_cluster_failure</source>
        <translation>Der Dienst kann Ihre Anmeldung gerade nicht annehmen.</translation>
    </message>
    <message>
        <source>lan_login_failed_client_too_old</source>
        <translation>Diese Programmversion ist für den Dienst zu alt.</translation>
    </message>
    <message>
        <source>lan_login_failed_no_network</source>
        <translation>Keine Netzwerkverbindung.</translation>
    </message>
    <message>
        <source>lan_login_failed_check_user</source>
        <translation>Der Server für diese Adresse wurde nicht gefunden. Prüfen Sie die Adresse.</translation>
    </message>
    <message>
        <source>lan_login_failed_unable_to_connect</source>
        <translation>Der Server ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>lan_login_failed_tls</source>
        <translation>Eine sichere Verbindung zum Server ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>lan_login_failed_connection_error</source>
        <translation>Die Verbindung zum Server ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>lan_login_failed_authentication</source>
        <translation>Falsche Adresse oder falsches Passwort.</translation>
    </message>
    <message>
        <source>lan_login_failed_unknown</source>
        <translation>Die Anmeldung ist fehlgeschlagen.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectButton</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_login_wait_for_disconnect</source>
        <translation>Bitte warten…</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LoginOptions</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>An einem Anruf teilnehmen</translation>
    </message>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Anmelden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::JoinCallWidget</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>An einem Anruf teilnehmen</translation>
    </message>
    <message>
        <source>lan_login_click_invitation_link</source>
        <translation>Öffnen Sie den Einladungslink, den Sie erhalten haben, um an einem Anruf teilzunehmen.</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Zurück</translation>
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
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>lan_login_warning_federal</source>
        <translation>Der Hinweis, der vor der Nutzung dieses Dienstes bestätigt werden muss, fehlt.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BadCertificateDialog</name>
    <message>
        <source>lan_login_cert_failure</source>
        <translation>Zertifikatsproblem</translation>
    </message>
    <message>
        <source>lan_login_invalid_connecting_certificate</source>
        <translation>Das Zertifikat des Servers konnte nicht überprüft werden.</translation>
    </message>
    <message>
        <source>lan_login_dont_show_warning</source>
        <translation>Nicht mehr warnen</translation>
    </message>
    <message>
        <source>lan_login_cancel_connection</source>
        <translation>Verbindung abbrechen</translation>
    </message>
    <message>
        <source>lan_login_connect_anyway</source>
        <translation>Trotzdem verbinden</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_self_signed</source>
        <translation>Das Zertifikat ist selbst signiert.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_expired</source>
        <translation>Das Zertifikat ist abgelaufen.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_found</source>
        <translation>Das Zertifikat nennt diesen Server nicht.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_untrusted</source>
        <translation>Dem Zertifikat wird nicht vertraut.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_store</source>
        <translation>Der Zertifikatsspeicher des Systems konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_store_error</source>
        <translation>Der Zertifikatsspeicher des Systems meldete einen Fehler.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_cert</source>
        <translation>Der Server hat kein Zertifikat gesendet.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_get_issuer_certificate</source>
        <translation>Der Aussteller des Serverzertifikats ist unbekannt.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decrypt_cert_signature</source>
        <translation>Die Signatur des Serverzertifikats konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decode_issuer_public_key</source>
        <translation>Der öffentliche Schlüssel des Zertifikatausstellers konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_signature_failed</source>
        <translation>Die Signatur des Serverzertifikats ist ungültig.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_yet_valid</source>
        <translation>Das Zertifikat des Servers ist noch nicht gültig.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_before_error</source>
        <translation>Das Anfangsdatum des Serverzertifikats ist nicht lesbar.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_after_error</source>
        <translation>Das Ablaufdatum des Serverzertifikats ist nicht lesbar.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_chain</source>
        <translation>Die Zertifikatskette des Servers ist ungültig.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_ca_not_found</source>
        <translation>Die Zertifizierungsstelle, die das Serverzertifikat ausgestellt hat, ist auf diesem Computer nicht vertrauenswürdig.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_purpose</source>
        <translation>Das Zertifikat des Servers ist nicht für diesen Zweck bestimmt.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_ca</source>
        <translation>Ein Zertifikat in der Kette des Servers ist keine gültige Zertifizierungsstelle.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_rejected</source>
        <translation>Die Zertifizierungsstelle des Servers ist als abgelehnt markiert.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_chain_too_long</source>
        <translation>Die Zertifikatskette des Servers ist zu lang.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_other_reason</source>
        <translation>Das Zertifikat des Servers konnte nicht geprüft werden.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_san_present</source>
        <translation>Das Zertifikat des Servers nennt keinen Servernamen.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_malformed_certificate</source>
        <translation>Das Zertifikat des Servers ist fehlerhaft aufgebaut.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_certificate_error</source>
        <translation>Der Servername konnte nicht mit dem Zertifikat abgeglichen werden.</translation>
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
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>lan_main_window_connection_lost</source>
        <translation>Verbindung zum Server verloren. Neuer Versuch…</translation>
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
        <translation>Anruf wird beigetreten…</translation>
    </message>
    <message>
        <source>lan_main_window_presenting</source>
        <translation>Ihr Bildschirm wird präsentiert</translation>
    </message>
    <message>
        <source>lan_main_window_unnamed_call</source>
        <translation>Anruf</translation>
    </message>
    <message>
        <source>lan_main_window_in_call</source>
        <translation>Im Anruf: %1</translation>
    </message>
    <message>
        <source>lan_main_window_call_interrupted</source>
        <translation>Anruf unterbrochen

Die Verbindung zum Anrufdienst ist verloren gegangen.
Sie nehmen wieder an „%1“ teil, sobald der Dienst zurück ist.</translation>
    </message>
    <message>
        <source>lan_call_ended_title</source>
        <translation>Anruf beendet</translation>
    </message>
    <message>
        <source>lan_call_ended_by_service_body</source>
        <translation>„%1“ ist beendet: Der Anrufdienst hat den Anruf beendet oder Sie daraus entfernt.</translation>
    </message>
    <message>
        <source>lan_call_ended_rejoin_refused_body</source>
        <translation>„%1“ ist beendet: Die Verbindung zum Anrufdienst ging verloren, und danach hat der Dienst Sie nicht wieder teilnehmen lassen.</translation>
    </message>
    <message>
        <source>lan_main_window_meeting_id</source>
        <translation>Besprechung %1</translation>
    </message>
    <message>
        <source>lan_link_message_title</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>lan_link_not_found_body</source>
        <translation>Für den Link %1 wurde keine Konferenz gefunden.</translation>
    </message>
    <message>
        <source>lan_link_join_failed_body</source>
        <translation>Dem Anruf dieses Links konnte nicht beigetreten werden.</translation>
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
        <translation>Neuer Anruf</translation>
    </message>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Einen neuen Anruf beginnen</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_calls</source>
        <translation>Unterhaltungen</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_contacts</source>
        <translation>Kontakte</translation>
    </message>
    <message>
        <source>lan_toolbar_tab_huddlets</source>
        <translation>Gruppen</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio und Video</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call</source>
        <translation>Anruf beitreten</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call_tooltip</source>
        <translation>Einem Anruf beitreten</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenListButton</name>
    <message>
        <source>lan_calls_list_incoming_call</source>
        <translation>Eingehender Anruf</translation>
    </message>
    <message>
        <source>lan_calls_list_hours_mins</source>
        <translation>%1 Std. %2 Min.</translation>
    </message>
    <message>
        <source>lan_calls_list_mins_secs</source>
        <translation>%1 Min. %2 Sek.</translation>
    </message>
    <message>
        <source>lan_calls_list_started_call</source>
        <translation>Anruf begonnen</translation>
    </message>
    <message>
        <source>lan_calls_list_ended_call</source>
        <translation>Anruf beendet</translation>
    </message>
    <message>
        <source>lan_calls_list_call_no_time</source>
        <translation>Anruf beendet</translation>
    </message>
    <message>
        <source>lan_calls_list_missed_call</source>
        <translation>Verpasster Anruf</translation>
    </message>
    <message>
        <source>lan_calls_list_unanswered_call</source>
        <translation>Keine Antwort</translation>
    </message>
    <message>
        <source>lan_calls_list_call_num_participants</source>
        <translation>%1 im Anruf</translation>
    </message>
    <message>
        <source>lan_calls_list_unread_messages</source>
        <translation>ungelesene Nachrichten</translation>
    </message>
    <message>
        <source>lan_calls_list_huddlet_num_participants</source>
        <translation>%1 im Gruppenanruf</translation>
    </message>
    <message>
        <source>lan_contacts_presence_offline_tooltip</source>
        <translation>%1 ist offline</translation>
    </message>
    <message>
        <source>lan_contacts_presence_busy_tooltip</source>
        <translation>%1 ist beschäftigt</translation>
    </message>
    <message>
        <source>lan_contacts_presence_online_tooltip</source>
        <translation>%1 ist online</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenCallButton</name>
    <message>
        <source>lan_call_button_tooltip_join</source>
        <translation>Anrufen</translation>
    </message>
    <message>
        <source>lan_call_button_tooltip_join_more</source>
        <translation>Teilnahmeart wählen</translation>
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
        <translation>Name des Anrufs</translation>
    </message>
    <message>
        <source>lan_schedule_starts</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>lan_schedule_ends</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>lan_huddlets_passcode_entry_placeholder</source>
        <translation>Kennwort (optional)</translation>
    </message>
    <message>
        <source>lan_schedule_send_invitations</source>
        <translation>Einladungen senden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ActiveCallIndicator</name>
    <message>
        <source>lan_toolbar_return_to_call</source>
        <translation>Zurück zum Anruf</translation>
    </message>
    <message>
        <source>lan_toolbar_return_to_call_tooltip</source>
        <translation>Zurück zu %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InCallMenuBar</name>
    <message>
        <source>lan_toolbar_back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>lan_toolbar_fullscreen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <source>lan_toolbar_exit_fullscreen</source>
        <translation>Vollbild verlassen</translation>
    </message>
    <message>
        <source>lan_toolbar_participant_list_tooltip</source>
        <translation>Teilnehmer</translation>
    </message>
    <message>
        <source>lan_toolbar_chat_tooltip</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio und Video</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>lan_toolbar_more_settings_tooltip</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop_tooltip</source>
        <translation>Eine Anwendung oder den Desktop teilen</translation>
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
        <translation>Sie haben neue Nachrichten</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AudioSettings</name>
    <message>
        <source>lan_call_settings_microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>lan_microphone_mute</source>
        <translation>Mikrofon stummschalten</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Lautsprecher</translation>
    </message>
    <message>
        <source>lan_call_settings_test_speakers_tooltip</source>
        <translation>Einen Testton abspielen</translation>
    </message>
    <message>
        <source>lan_microphone_disabled_for_endpoint</source>
        <translation>Das Mikrofon von %1 wird verwendet</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Mikrofon einschalten</translation>
    </message>
    <message>
        <source>lan_call_settings_default_device</source>
        <translation>Standardgerät</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoSettings</name>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Kameraeinstellungen</translation>
    </message>
    <message>
        <source>lan_call_settings_no_camera</source>
        <translation>Keine Kamera gefunden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreMicrophoneSettings</name>
    <message>
        <source>lan_call_settings_adjust_mic_auto</source>
        <translation>Mikrofonpegel automatisch anpassen</translation>
    </message>
    <message>
        <source>lan_call_settings_noise_suppression</source>
        <translation>Hintergrundgeräusche unterdrücken</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSpeakersSettings</name>
    <message>
        <source>lan_call_settings_echo_cancel</source>
        <translation>Echo unterdrücken</translation>
    </message>
    <message>
        <source>lan_call_settings_audio_boost</source>
        <translation>Ton verstärken</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualitySettings</name>
    <message>
        <source>lan_call_settings_video_quality_high</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_low</source>
        <translation>Niedrig</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BandwidthSettings</name>
    <message>
        <source>lan_call_settings_max_down_speed</source>
        <translation>Höchste Empfangsrate</translation>
    </message>
    <message>
        <source>lan_call_settings_max_up_speed</source>
        <translation>Höchste Senderate</translation>
    </message>
    <message>
        <source>lan_call_settings_unlimit_bandwidth</source>
        <translation>Unbegrenzt</translation>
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
        <translation>Medienverbindung fehlgeschlagen</translation>
    </message>
    <message>
        <source>lan_diagnostics_media_connection_failed</source>
        <translation>Die Medienverbindung des Anrufs ist fehlgeschlagen. Sie können eine Diagnosedatei für Ihr Support-Team speichern.</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_description</source>
        <translation>Beschreiben Sie, was schiefgelaufen ist, und speichern Sie dann die Diagnosedatei für Ihr Support-Team.</translation>
    </message>
    <message>
        <source>lan_diagnostics_prompt</source>
        <translation>Was ist passiert?</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_diagnostic_file</source>
        <translation>Diagnosedatei speichern</translation>
    </message>
    <message>
        <source>lan_diagnostics_gathering</source>
        <translation>Diagnosedaten werden gesammelt...</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write</source>
        <translation>Die Diagnosedatei kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write_close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send</source>
        <translation>Die Diagnosedaten konnten nicht an den Dienst gesendet werden</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send_close</source>
        <translation>Trotzdem speichern</translation>
    </message>
    <message>
        <source>lan_diagnostics_complete</source>
        <translation>Diagnosedaten gesammelt</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>lan_diagnostics_log_file</source>
        <translation>Protokolldateien (*.log)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::UserMenuContent</name>
    <message>
        <source>lan_user_menu_logout</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help</source>
        <translation>Online-Hilfe</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help_tooltip</source>
        <translation>Die Online-Hilfe öffnen</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic</source>
        <translation>Diagnoseinformationen</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic_tooltip</source>
        <translation>Diagnoseinformationen sammeln und speichern</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about_tooltip</source>
        <translation>Über dieses Programm</translation>
    </message>
    <message>
        <source>lan_user_menu_button_more_settings</source>
        <translation>Weitere Einstellungen</translation>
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
        <translation>Einstellungen</translation>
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
        <translation>&lt;p&gt;Desko Version %1&lt;/p&gt;&lt;p&gt;Copyright %2&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::PreferencesTab</name>
    <message>
        <source>lan_user_menu_start_when_os_starts</source>
        <translation>Beim Starten des Computers starten</translation>
    </message>
    <message>
        <source>lan_user_menu_keep_in_taskbar</source>
        <translation>Beim Schließen in der Taskleiste weiterlaufen</translation>
    </message>
    <message>
        <source>lan_user_menu_title_windows</source>
        <translation>System</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_call_notification</source>
        <translation>Eingehende Anrufe</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_msg_notification</source>
        <translation>Eingehende Nachrichten</translation>
    </message>
    <message>
        <source>lan_user_menu_other_sounds</source>
        <translation>Andere Töne</translation>
    </message>
    <message>
        <source>lan_user_menu_title_sounds</source>
        <translation>Töne</translation>
    </message>
    <message>
        <source>lan_user_menu_system_language</source>
        <translation>Systemsprache</translation>
    </message>
    <message>
        <source>lan_user_menu_language_restart_hint</source>
        <translation>Die neue Sprache gilt nach einem Neustart</translation>
    </message>
    <message>
        <source>lan_user_menu_language</source>
        <translation>Sprache</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AdvancedTab</name>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Videoqualität</translation>
    </message>
    <message>
        <source>lan_call_settings_bandwidth</source>
        <translation>Bandbreite</translation>
    </message>
    <message>
        <source>lan_call_settings_microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Lautsprecher</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSettingsWindow</name>
    <message>
        <source>lan_user_menu_more_settings_title</source>
        <translation>Weitere Einstellungen</translation>
    </message>
    <message>
        <source>lan_user_menu_preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>lan_call_settings_advanced</source>
        <translation>Erweitert</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LaunchLinks</name>
    <message>
        <source>lan_link_present_title</source>
        <translation>Bildschirm präsentieren?</translation>
    </message>
    <message>
        <source>lan_link_present_body</source>
        <translation>Der Link %1 möchte beim Beitreten Ihren Bildschirm präsentieren. Präsentieren?</translation>
    </message>
    <message>
        <source>lan_link_switch_title</source>
        <translation>Abmelden?</translation>
    </message>
    <message>
        <source>lan_link_switch_body</source>
        <translation>Der Link ist für einen Gast von %1. Von Ihrem Konto abmelden, um ihm zu folgen?</translation>
    </message>
    <message>
        <source>lan_link_decline_button</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>lan_link_accept_button</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>lan_update_dialog_title</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>lan_update_dialog_body</source>
        <translation>Version %1 kann installiert werden.</translation>
    </message>
    <message>
        <source>lan_update_dialog_later_button</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>lan_update_dialog_now_button</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MenuBar</name>
    <message>
        <source>lan_microphone_mute</source>
        <translation>Mikrofon stummschalten</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Mikrofon einschalten</translation>
    </message>
    <message>
        <source>lan_microphone_system_access</source>
        <translation>Die Besprechung hat Sie stummgeschaltet. Klicken, um die Stummschaltung aufzuheben</translation>
    </message>
    <message>
        <source>lan_microphone_system_no_access</source>
        <translation>Die Besprechung hat Sie stummgeschaltet. Nur der Gastgeber kann das aufheben</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ShareApplicationTopPanel</name>
    <message>
        <source>lan_share_computer_sound</source>
        <translation>Computerton freigeben</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MinimisedMenuBar</name>
    <message>
        <source>lan_share_item_stop</source>
        <translation>Teilen beenden</translation>
    </message>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Ansichten</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CameraSettingsDialog</name>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Kameraeinstellungen</translation>
    </message>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Videoqualität</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SelfView</name>
    <message>
        <source>lan_self_view_no_picture</source>
        <translation>Noch kein Bild von der Kamera</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoStreamButton</name>
    <message>
        <source>lan_layout_automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>lan_layout_all_equal</source>
        <translation>Alle gleich groß</translation>
    </message>
    <message>
        <source>lan_layout_speaker</source>
        <translation>Sprecher</translation>
    </message>
    <message>
        <source>lan_layout_telepresence</source>
        <translation>Telepräsenz</translation>
    </message>
    <message>
        <source>lan_layout_presentation</source>
        <translation>Präsentation</translation>
    </message>
    <message>
        <source>lan_layout_presentation_video</source>
        <translation>Kombiniert</translation>
    </message>
    <message>
        <source>lan_layout_audio</source>
        <translation>Nur Audio</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLayoutPicker</name>
    <message>
        <source>lan_in_call_layouts_video_endpoint_hint</source>
        <translation>Layout auf %1</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_this_device_hint</source>
        <translation>Layout auf diesem Gerät (%1)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::PopupMenu</name>
    <message>
        <source>lan_calls_popup_title</source>
        <translation>Präsentation</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popout</source>
        <translation>Herauslösen</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popin</source>
        <translation>Zurückholen</translation>
    </message>
    <message>
        <source>lan_calls_popup_zoom</source>
        <translation>Zoomen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantMenu</name>
    <message>
        <source>lan_participant_list_is_audio_muted</source>
        <translation>Hat das Mikrofon stummgeschaltet</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_audio</source>
        <translation>Ton einschalten</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_audio</source>
        <translation>Ton stummschalten</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_video</source>
        <translation>Video einschalten</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_video</source>
        <translation>Video ausschalten</translation>
    </message>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Aus dem Anruf entfernen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveDialog</name>
    <message>
        <source>lan_leave_call_options_leave</source>
        <translation>Anruf verlassen</translation>
    </message>
    <message>
        <source>lan_leave_call_options_owner_info</source>
        <translation>Die anderen bleiben im Anruf. Sie können wieder beitreten, solange er läuft.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_can_rejoin</source>
        <translation>Sie können über die Gruppe wieder beitreten.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_cant_rejoin</source>
        <translation>Sie können nur mit einer neuen Einladung wieder beitreten.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect</source>
        <translation>Dieses Gerät trennen</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect_info_others</source>
        <translation>Sie bleiben auf Ihrem anderen Gerät im Anruf.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end</source>
        <translation>Anruf für alle beenden</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end_many</source>
        <translation>Alle Teilnehmer werden getrennt.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveButton</name>
    <message>
        <source>lan_leave_call_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave</source>
        <translation>Verlassen</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave_options_tooltip</source>
        <translation>Weitere Möglichkeiten zum Verlassen</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_leave</source>
        <translation>Anruf verlassen</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_end</source>
        <translation>Anruf beenden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoDisplayWindow</name>
    <message>
        <source>lan_self_view_camera_off</source>
        <translation>Kamera aus</translation>
    </message>
    <message>
        <source>lan_self_view_camera_muted</source>
        <translation>Kamera stummgeschaltet</translation>
    </message>
    <message>
        <source>lan_self_view_no_camera</source>
        <translation>Keine Kamera</translation>
    </message>
    <message>
        <source>lan_self_view_connected_to_endpoint</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>lan_starting_call_view_screen_share</source>
        <translation>Nur Präsentation</translation>
    </message>
    <message>
        <source>lan_starting_call_no_current_shareshare</source>
        <translation>Noch präsentiert niemand</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_huddlet</source>
        <translation>Noch ist niemand aus der Gruppe da</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_call</source>
        <translation>Noch ist niemand sonst da</translation>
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
        <translation>Kenncode eingeben</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>lan_starting_call_passcode_incorrect</source>
        <translation>Dieser Kenncode ist nicht richtig.</translation>
    </message>
    <message>
        <source>lan_starting_call_connecting_participants</source>
        <translation>Verbindung wird hergestellt…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing_device</source>
        <translation>Ihr Gerät wird angerufen…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing</source>
        <translation>Es klingelt…</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_connect</source>
        <translation>Der Anruf konnte nicht verbunden werden.</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_start</source>
        <translation>Der Anruf konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>lan_starting_call_no_longer_exists</source>
        <translation>Diesen Anruf gibt es nicht mehr.</translation>
    </message>
    <message>
        <source>lan_starting_call_unnamed_call</source>
        <translation>Anruf</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_starting_call_try_again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>lan_starting_call_sign_in_failed</source>
        <translation>Keine Verbindung zum Dienst dieser Besprechung. Prüfen Sie Ihre Netzwerkverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>lan_starting_call_link_refused</source>
        <translation>Dieser Besprechungslink ist nicht mehr gültig. Bitten Sie um einen neuen Link.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlertBox</name>
    <message>
        <source>lan_incoming_call_window_title</source>
        <translation>Eingehender Anruf</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlert</name>
    <message>
        <source>lan_incoming_call_button_decline</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_answer</source>
        <translation>Annehmen</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_join_now</source>
        <translation>Jetzt teilnehmen</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>lan_participant_list_status_busy</source>
        <translation>Besetzt</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Abgelehnt</translation>
    </message>
    <message>
        <source>lan_participant_list_status_no_answer</source>
        <translation>Keine Antwort</translation>
    </message>
    <message>
        <source>lan_participan_list_status_cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Verbindung nicht möglich</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AddParticipantList</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Zuletzt</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Kontakte</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>lan_participant_list_searchbox_text</source>
        <translation>Namen oder Adresse eingeben</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantList</name>
    <message>
        <source>lan_participant_list_title_in_call</source>
        <translation>Im Anruf</translation>
    </message>
    <message>
        <source>lan_participant_list_title_invited</source>
        <translation>Eingeladen</translation>
    </message>
    <message>
        <source>lan_participant_list_guest</source>
        <translation>%1 (Gast)</translation>
    </message>
    <message>
        <source>lan_participant_list_contact_method_tooltip</source>
        <translation>Wählen, wie diese Person erreicht wird</translation>
    </message>
    <message>
        <source>lan_participant_list_cancel_call_tooltip</source>
        <translation>Einladung abbrechen</translation>
    </message>
    <message>
        <source>lan_participant_list_status_inviting</source>
        <translation>Wird eingeladen…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Anruf fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DiallingLine</name>
    <message>
        <source>lan_participant_list_status_ringing</source>
        <translation>Klingelt…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_connecting</source>
        <translation>Verbindung wird hergestellt…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Abgelehnt</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Anruf fehlgeschlagen</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Verbindung nicht möglich</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_participant_list_button_retry</source>
        <translation>Erneut versuchen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MiniBar</name>
    <message>
        <source>lan_mini_bar_sharing</source>
        <translation>FREIGABE</translation>
    </message>
    <message>
        <source>lan_mini_bar_sharing_title</source>
        <translation>FREIGABE: %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDeviceBody</name>
    <message>
        <source>lan_tcequip_title</source>
        <translation>Teilnehmen mit</translation>
    </message>
    <message>
        <source>lan_tcequip_this_computer</source>
        <translation>Diesem Computer</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen</source>
        <translation>Nur meinen Bildschirm teilen</translation>
    </message>
    <message>
        <source>lan_tcequip_view_screen_share</source>
        <translation>Nur den geteilten Bildschirm ansehen</translation>
    </message>
    <message>
        <source>lan_tcequip_use_video_system</source>
        <translation>Einem Videosystem</translation>
    </message>
    <message>
        <source>lan_tcequip_use_phone</source>
        <translation>Einem Telefon</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Bildschirm teilen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDevice</name>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Bildschirm teilen</translation>
    </message>
    <message>
        <source>lan_tcequip_video_system</source>
        <translation>Videosystem</translation>
    </message>
    <message>
        <source>lan_tcequip_phone</source>
        <translation>Telefon</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DisconnectDeviceWidget</name>
    <message>
        <source>lan_tcequip_disconnect</source>
        <translation>Trennen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VerticalRadioButton</name>
    <message>
        <source>lan_tcequip_single_screen</source>
        <translation>Ein Bildschirm</translation>
    </message>
    <message>
        <source>lan_tcequip_dual_screen</source>
        <translation>Zwei Bildschirme</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DevicesList</name>
    <message>
        <source>lan_tcequip_type_video_address</source>
        <translation>Videoadresse eingeben</translation>
    </message>
    <message>
        <source>lan_tcequip_type_phone_number</source>
        <translation>Telefonnummer eingeben</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_video</source>
        <translation>Videosystem verbinden</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_phone</source>
        <translation>Telefon anrufen</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityMessagesLists</name>
    <message>
        <source>lan_notifications_warning_camera_muted</source>
        <translation>Ihre Kamera ist ausgeschaltet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_low_frame_rate</source>
        <translation>Ihre Kamera sendet nur wenige Bilder.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_no_device</source>
        <translation>Es wurde keine Kamera gefunden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_device_failed</source>
        <translation>Ihre Kamera funktioniert nicht mehr.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_run_failed</source>
        <translation>Ihre Kamera konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_failed</source>
        <translation>Auf diesem Computer kann kein Video angezeigt werden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_stopped</source>
        <translation>Die Videoanzeige wurde angehalten.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_audio_device_failed</source>
        <translation>Das Audiogerät funktioniert nicht.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_echo</source>
        <translation>Andere hören möglicherweise ein Echo ihrer selbst.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_no_device</source>
        <translation>Es wurde kein Mikrofon gefunden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_too_loud</source>
        <translation>Ihr Mikrofon ist zu laut.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_muted</source>
        <translation>Ihr Mikrofon ist stummgeschaltet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_low_volume</source>
        <translation>Ihr Mikrofon ist sehr leise.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_device_failed</source>
        <translation>Ihr Mikrofon funktioniert nicht mehr.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_loss</source>
        <translation>Der Ton des Anrufs bricht ab.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_no_device</source>
        <translation>Es wurden keine Lautsprecher gefunden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_muted</source>
        <translation>Ihre Lautsprecher sind stummgeschaltet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_low_volume</source>
        <translation>Ihre Lautsprecher sind sehr leise.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_device_failed</source>
        <translation>Ihre Lautsprecher funktionieren nicht mehr.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_stopped</source>
        <translation>Die Tonwiedergabe wurde angehalten.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_system_low_cpu</source>
        <translation>Dieser Computer ist für den Anruf zu ausgelastet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_packet_loss</source>
        <translation>Das Netzwerk verliert einen Teil des Anrufs.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_no_packets</source>
        <translation>Vom Anruf kommt nichts an.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_high_delay</source>
        <translation>Das Netzwerk ist langsam: der Anruf ist verzögert.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_decryption_failure</source>
        <translation>Ein Teil des Anrufs konnte nicht entschlüsselt werden.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_jitter</source>
        <translation>Das Netzwerk ist ungleichmäßig: der Anruf kann stocken.</translation>
    </message>
    <message>
        <source>lan_notifications_lost_connection</source>
        <translation>Verbindung zum Server verloren. Neue Verbindung wird aufgebaut…</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_blocked</source>
        <translation>Ihr Mikrofon wurde von der Besprechung stummgeschaltet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_unblocked</source>
        <translation>Die Besprechung erlaubt Ihnen wieder, Ihr Mikrofon einzuschalten.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_blocked</source>
        <translation>Ihre Kamera wurde von der Besprechung ausgeschaltet.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_unblocked</source>
        <translation>Die Besprechung erlaubt Ihnen wieder, Ihre Kamera einzuschalten.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityBar</name>
    <message>
        <source>lan_notifications_send_diagnostics</source>
        <translation>Diagnose senden</translation>
    </message>
    <message>
        <source>lan_notifications_sending_diagnostics</source>
        <translation>Wird gesendet…</translation>
    </message>
    <message>
        <source>lan_notifications_sent_diagnostics</source>
        <translation>Diagnose gesendet</translation>
    </message>
    <message>
        <source>lan_diagnostics_send_failed</source>
        <translation>Senden fehlgeschlagen</translation>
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
        <translation>Nachrichten sind hier ausgeschaltet</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time_no_seconds</source>
        <translation>d. MMM yyyy, HH:mm</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_time_no_seconds</source>
        <translation>HH:mm</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time</source>
        <translation>d. MMM yyyy, HH:mm:ss</translation>
    </message>
    <message>
        <source>lan_chat_incoming_call</source>
        <translation>Eingehender Anruf</translation>
    </message>
    <message>
        <source>lan_chat_outgoing_call</source>
        <translation>Ausgehender Anruf</translation>
    </message>
    <message>
        <source>lan_chat_call_ended</source>
        <translation>Anruf beendet</translation>
    </message>
    <message>
        <source>lan_chat_hours_mins</source>
        <translation> · %1 Std. %2 Min.</translation>
    </message>
    <message>
        <source>lan_chat_mins_secs</source>
        <translation> · %1 Min. %2 Sek.</translation>
    </message>
    <message>
        <source>lan_chat_missed_call</source>
        <translation>Verpasster Anruf</translation>
    </message>
    <message>
        <source>lan_chat_unanswered_call</source>
        <translation>Unbeantworteter Anruf</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted</source>
        <translation>Nachrichten gelöscht von %1 am %2</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted_api</source>
        <translation>Nachrichten gelöscht am %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MessageBoardTextEdit</name>
    <message>
        <source>lan_chat_enter_message_placeholder</source>
        <translation>Nachricht eingeben</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InvitationPanel</name>
    <message>
        <source>lan_invitation_dialog_title</source>
        <translation>Personen einladen</translation>
    </message>
    <message>
        <source>lan_invitation_email_button</source>
        <translation>Per E-Mail einladen</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_button</source>
        <translation>Einladung kopieren</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_button</source>
        <translation>Weblink kopieren</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_complete</source>
        <translation>Die Einladung ist in der Zwischenablage</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_complete</source>
        <translation>Der Weblink von %1 ist in der Zwischenablage</translation>
    </message>
    <message>
        <source>lan_email_invite_subject</source>
        <translation>Einladung zu einem Videoanruf</translation>
    </message>
    <message>
        <source>lan_email_invite_introduction</source>
        <translation>Sie sind zu einem Videoanruf eingeladen.</translation>
    </message>
    <message>
        <source>lan_email_invite_weblink</source>
        <translation>Im Browser teilnehmen: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_id</source>
        <translation>Anruf-ID: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in</source>
        <translation>Oder einwählen:</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_video</source>
        <translation>Von einem Videosystem: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone</source>
        <translation>Per Telefon: %1, Anruf-ID %2</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone_no_id</source>
        <translation>Per Telefon: %1</translation>
    </message>
    <message>
        <source>lan_email_invite_passcode</source>
        <translation>Kenncode: %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::Keypad</name>
    <message>
        <source>lan_in_call_dtmf_available_hint</source>
        <translation>Geben Sie mit dem Tastenfeld Zahlen ein, zum Beispiel eine Meeting-ID oder eine PIN.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_videosystem_connected</source>
        <translation>Das Tastenfeld ist nicht verfügbar, solange der Anruf über ein Videosystem läuft. Verwenden Sie das Tastenfeld des Videosystems.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_phone_connected</source>
        <translation>Das Tastenfeld ist nicht verfügbar, solange der Anruf über ein Telefon läuft. Verwenden Sie das Tastenfeld des Telefons.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallInfo</name>
    <message>
        <source>lan_calls_info_video_title</source>
        <translation>Videoadresse</translation>
    </message>
    <message>
        <source>lan_calls_info_phone_title</source>
        <translation>Telefon</translation>
    </message>
    <message>
        <source>lan_calls_info_call_id_title</source>
        <translation>Anruf-ID</translation>
    </message>
    <message>
        <source>lan_calls_info_passcode_title</source>
        <translation>Kenncode</translation>
    </message>
    <message>
        <source>lan_calls_info_web_title</source>
        <translation>Web</translation>
    </message>
    <message>
        <source>lan_encryption_status_title</source>
        <translation>Verschlüsselung</translation>
    </message>
    <message>
        <source>lan_chat_timestamp_format_date_and_time_no_seconds</source>
        <translation>d. MMM yyyy, HH:mm</translation>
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
        <translation>Einige Teilnehmer sind nicht verschlüsselt:</translation>
    </message>
    <message>
        <source>lan_encryption_status_all_encrypted</source>
        <translation>Alle Teilnehmer sind verschlüsselt</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantsWidget</name>
    <message>
        <source>lan_participant_list_sidebar_header</source>
        <translation>Teilnehmer</translation>
    </message>
    <message>
        <source>lan_participant_list_sidebar_button_call</source>
        <translation>Anrufen</translation>
    </message>
    <message>
        <source>lan_participant_list_sidebar_button_invite</source>
        <translation>Einladen</translation>
    </message>
    <message>
        <source>lan_in_call_call_participants_tooltip</source>
        <translation>Personen in diese Besprechung anrufen</translation>
    </message>
    <message>
        <source>lan_in_call_add_participants_tooltip</source>
        <translation>Eine Einladung zu dieser Besprechung senden</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaControlMenu</name>
    <message>
        <source>lan_participant_list_mute_all_audio</source>
        <translation>Gesamten Ton sperren</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_all_audio</source>
        <translation>Gesamten Ton freigeben</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaConfirmationDialog</name>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt</source>
        <translation>Den Ton aller Teilnehmer sperren?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt_unblock</source>
        <translation>Den Ton aller Teilnehmer freigeben?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_block_permission</source>
        <translation>Teilnehmer mit Berechtigung können ihren Ton wieder freigeben.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactEditor</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>Vorname</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Nachname</translation>
    </message>
    <message>
        <source>lan_contacts_display_as</source>
        <translation>Anzeigen als</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Kontoadresse</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_placeholder</source>
        <translation>name@domain</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_duplicate</source>
        <translation>Diese Adresse ist bereits einer Ihrer Kontakte.</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_invalid</source>
        <translation>Geben Sie eine Adresse als name@domain ein.</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Telefon</translation>
    </message>
    <message>
        <source>lan_contacts_method_email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_sip</source>
        <translation>Videoadresse hinzufügen</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_phone</source>
        <translation>Telefonnummer hinzufügen</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_email</source>
        <translation>E-Mail-Adresse hinzufügen</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_button</source>
        <translation>Kontakt löschen</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_title</source>
        <translation>%1 löschen?</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_body</source>
        <translation>Der Kontakt wird aus Ihren Kontakten entfernt.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactMethodBox</name>
    <message>
        <source>lan_contacts_label_home</source>
        <translation>Privat</translation>
    </message>
    <message>
        <source>lan_contacts_label_work</source>
        <translation>Arbeit</translation>
    </message>
    <message>
        <source>lan_contacts_label_mobile</source>
        <translation>Mobil</translation>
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
        <translation>Andere</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactsList</name>
    <message>
        <source>lan_contacts_search_placeholder</source>
        <translation>Kontakte suchen</translation>
    </message>
    <message>
        <source>lan_contacts_add_contact</source>
        <translation>Kontakt hinzufügen</translation>
    </message>
    <message>
        <source>lan_management_view_title_draft</source>
        <translation>Entwurf</translation>
    </message>
    <message>
        <source>lan_contacts_new_contact_menu_item</source>
        <translation>Neuer Kontakt</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Kontakte</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>lan_management_view_title_no_results</source>
        <translation>Keine Ergebnisse</translation>
    </message>
    <message>
        <source>lan_contacts_no_contacts_in_list</source>
        <translation>Sie haben noch keine Kontakte. Fügen Sie mit der Schaltfläche unten einen hinzu oder durchsuchen Sie oben das Verzeichnis.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactExtraInfo</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>Vorname</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Nachname</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Kontoadresse</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Telefon</translation>
    </message>
    <message>
        <source>lan_contacts_method_email</source>
        <translation>E-Mail</translation>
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
        <translation>Details des Kontakts anzeigen</translation>
    </message>
    <message>
        <source>lan_management_view_button_edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>lan_contacts_edit_tooltip</source>
        <translation>Diesen Kontakt bearbeiten</translation>
    </message>
    <message>
        <source>lan_contacts_button_add_contact</source>
        <translation>Kontakt hinzufügen</translation>
    </message>
    <message>
        <source>lan_contacts_add_to_local_contacts</source>
        <translation>Zu Ihren Kontakten hinzufügen</translation>
    </message>
</context>
</TS>
