<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>Desko::Ui::ControlCentre</name>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Dispositions</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_tooltip</source>
        <translation>Choisir la disposition de l’appel</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf</source>
        <translation>Clavier</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_tooltip</source>
        <translation>Envoyer des tonalités à l’appel</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info</source>
        <translation>Infos</translation>
    </message>
    <message>
        <source>lan_in_call_tab_info_tooltip</source>
        <translation>Afficher les informations de l’appel</translation>
    </message>
</context>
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
<context>
    <name>Desko::Ui::HomeScreenMemberListWidget</name>
    <message>
        <source>lan_management_view_member_list_expand_tooltip</source>
        <translation>Afficher tous les membres</translation>
    </message>
    <message>
        <source>lan_management_view_member_list_close_tooltip</source>
        <translation>Afficher moins de membres</translation>
    </message>
    <message>
        <source>lan_management_view_button_add_more</source>
        <translation>Ajouter des personnes</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_title</source>
        <translation>Appeler %1 à la place ?</translation>
    </message>
    <message>
        <source>lan_new_call_huddlet_confirmation_body</source>
        <translation>Une réunion remplace les personnes ajoutées.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continuer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListEdit</name>
    <message>
        <source>lan_huddlets_member_entry_placeholder</source>
        <translation>Ajouter des membres par nom ou adresse</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder</source>
        <translation>Saisissez un nom, une adresse ou un numéro</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_join</source>
        <translation>Saisissez l'adresse d'une réunion à rejoindre</translation>
    </message>
    <message>
        <source>lan_new_call_entry_placeholder_non_empty</source>
        <translation>Ajouter d'autres personnes</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MemberListContactSearchBody</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Récents</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Annuaire</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenMemberListContactMethodChooser</name>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Retirer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConversationEditor</name>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Démarrer un nouvel appel</translation>
    </message>
    <message>
        <source>lan_new_call_title_text_join</source>
        <translation>Rejoindre une réunion</translation>
    </message>
    <message>
        <source>lan_new_call_call_not_found</source>
        <translation>Aucune réunion n'a été trouvée à cette adresse</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HintWindow</name>
    <message>
        <source>lan_new_call_hint_video_call</source>
        <translation>Saisissez l'adresse d'une réunion pour la rejoindre</translation>
    </message>
    <message>
        <source>lan_new_call_hint_video_system</source>
        <translation>Saisissez l'adresse d'un système vidéo pour l'appeler</translation>
    </message>
    <message>
        <source>lan_new_call_hint_contact</source>
        <translation>Saisissez un nom pour trouver un contact ou un collègue</translation>
    </message>
    <message>
        <source>lan_new_call_hint_phone</source>
        <translation>Saisissez un numéro de téléphone pour l'appeler</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SignInWidget</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Se connecter</translation>
    </message>
    <message>
        <source>lan_login_username_placeholder</source>
        <translation>Adresse (nom@domaine)</translation>
    </message>
    <message>
        <source>lan_login_password_placeholder</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>lan_login_server_address_placeholder</source>
        <translation>Serveur (hôte ou hôte:port)</translation>
    </message>
    <message>
        <source>lan_login_sign_me_in</source>
        <translation>Mémoriser mon mot de passe</translation>
    </message>
    <message>
        <source>lan_login_using_cac_auth</source>
        <translation>Connexion avec votre carte à puce</translation>
    </message>
    <message>
        <source>lan_login_cert_JID</source>
        <translation>Connexion avec le certificat de</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Retour</translation>
    </message>
    <message>
        <source>lan_login_enter_username_form</source>
        <translation>Saisissez votre adresse sous la forme nom@domaine</translation>
    </message>
    <message>
        <source>lan_login_enter_password</source>
        <translation>Saisissez votre mot de passe</translation>
    </message>
    <message>
        <source>lan_login_failed_system_maintenance</source>
        <translation>Le service est en maintenance. Réessayez plus tard.</translation>
    </message>
    <message>
        <source>lan_login_failed_cluster_failure</source>
        <translation>Le service ne peut pas accepter votre connexion pour le moment.</translation>
    </message>
    <message>
        <source>lan_login_failed_client_too_old</source>
        <translation>Cette version du programme est trop ancienne pour le service.</translation>
    </message>
    <message>
        <source>lan_login_failed_no_network</source>
        <translation>Aucune connexion réseau.</translation>
    </message>
    <message>
        <source>lan_login_failed_check_user</source>
        <translation>Le serveur de cette adresse est introuvable. Vérifiez l'adresse.</translation>
    </message>
    <message>
        <source>lan_login_failed_unable_to_connect</source>
        <translation>Le serveur est injoignable.</translation>
    </message>
    <message>
        <source>lan_login_failed_tls</source>
        <translation>La connexion sécurisée au serveur a échoué.</translation>
    </message>
    <message>
        <source>lan_login_failed_connection_error</source>
        <translation>La connexion au serveur a échoué.</translation>
    </message>
    <message>
        <source>lan_login_failed_authentication</source>
        <translation>Adresse ou mot de passe incorrect.</translation>
    </message>
    <message>
        <source>lan_login_failed_unknown</source>
        <translation>La connexion a échoué.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectButton</name>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Se connecter</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_login_wait_for_disconnect</source>
        <translation>Veuillez patienter…</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LoginOptions</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>Rejoindre un appel</translation>
    </message>
    <message>
        <source>lan_login_sign_in</source>
        <translation>Se connecter</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::JoinCallWidget</name>
    <message>
        <source>lan_login_join_call</source>
        <translation>Rejoindre un appel</translation>
    </message>
    <message>
        <source>lan_login_click_invitation_link</source>
        <translation>Pour rejoindre un appel, ouvrez le lien d'invitation que vous avez reçu.</translation>
    </message>
    <message>
        <source>lan_login_back</source>
        <translation>Retour</translation>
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
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continuer</translation>
    </message>
    <message>
        <source>lan_login_warning_federal</source>
        <translation>L'avis à accepter avant d'utiliser ce service est manquant.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BadCertificateDialog</name>
    <message>
        <source>lan_login_cert_failure</source>
        <translation>Problème de certificat</translation>
    </message>
    <message>
        <source>lan_login_invalid_connecting_certificate</source>
        <translation>Le certificat du serveur n'a pas pu être vérifié.</translation>
    </message>
    <message>
        <source>lan_login_dont_show_warning</source>
        <translation>Ne plus m'avertir</translation>
    </message>
    <message>
        <source>lan_login_cancel_connection</source>
        <translation>Annuler la connexion</translation>
    </message>
    <message>
        <source>lan_login_connect_anyway</source>
        <translation>Se connecter quand même</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_self_signed</source>
        <translation>Le certificat est auto-signé.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_expired</source>
        <translation>Le certificat a expiré.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_found</source>
        <translation>Le certificat ne désigne pas ce serveur.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_untrusted</source>
        <translation>Le certificat n'est pas approuvé.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_store</source>
        <translation>Le magasin de certificats du système n'a pas pu être ouvert.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_store_error</source>
        <translation>Le magasin de certificats du système a signalé une erreur.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_cert</source>
        <translation>Le serveur n'a envoyé aucun certificat.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_get_issuer_certificate</source>
        <translation>L'émetteur du certificat du serveur est inconnu.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decrypt_cert_signature</source>
        <translation>La signature du certificat du serveur n'a pas pu être lue.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_unable_to_decode_issuer_public_key</source>
        <translation>La clé publique de l'émetteur du certificat n'a pas pu être lue.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_signature_failed</source>
        <translation>La signature du certificat du serveur n'est pas valide.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_yet_valid</source>
        <translation>Le certificat du serveur n'est pas encore valide.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_before_error</source>
        <translation>La date de début du certificat du serveur est illisible.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_not_after_error</source>
        <translation>La date de fin du certificat du serveur est illisible.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_chain</source>
        <translation>La chaîne de certificats du serveur n'est pas valide.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_ca_not_found</source>
        <translation>L'autorité qui a émis le certificat du serveur n'est pas reconnue sur cet ordinateur.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_purpose</source>
        <translation>Le certificat du serveur n'est pas destiné à cet usage.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_invalid_ca</source>
        <translation>Un certificat de la chaîne du serveur n'est pas une autorité de certification valide.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_rejected</source>
        <translation>L'autorité de certification du serveur est marquée comme rejetée.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_chain_too_long</source>
        <translation>La chaîne de certificats du serveur est trop longue.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_other_reason</source>
        <translation>Le certificat du serveur n'a pas pu être vérifié.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_no_san_present</source>
        <translation>Le certificat du serveur ne nomme aucun serveur.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_malformed_certificate</source>
        <translation>Le certificat du serveur est mal formé.</translation>
    </message>
    <message>
        <source>lan_login_bad_certificate_certificate_error</source>
        <translation>Le nom du serveur n'a pas pu être comparé à son certificat.</translation>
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
        <translation>Connecté</translation>
    </message>
    <message>
        <source>lan_main_window_connection_lost</source>
        <translation>Connexion au serveur perdue. Reconnexion…</translation>
    </message>
    <message>
        <source>lan_main_window_title_in_call</source>
        <translation>Desko – %1</translation>
    </message>
    <message>
        <source>lan_user_menu_presence_online</source>
        <translation>En ligne</translation>
    </message>
    <message>
        <source>lan_main_window_joining_call</source>
        <translation>Connexion à l'appel…</translation>
    </message>
    <message>
        <source>lan_main_window_presenting</source>
        <translation>Présentation de votre écran</translation>
    </message>
    <message>
        <source>lan_main_window_unnamed_call</source>
        <translation>Appel</translation>
    </message>
    <message>
        <source>lan_main_window_in_call</source>
        <translation>En appel : %1</translation>
    </message>
    <message>
        <source>lan_main_window_call_interrupted</source>
        <translation>Appel interrompu

La connexion au service d’appel a été perdue.
Vous rejoindrez « %1 » dès que le service sera de retour.</translation>
    </message>
    <message>
        <source>lan_call_ended_title</source>
        <translation>Appel terminé</translation>
    </message>
    <message>
        <source>lan_call_ended_by_service_body</source>
        <translation>« %1 » est terminé : le service d’appel a mis fin à l’appel ou vous en a retiré.</translation>
    </message>
    <message>
        <source>lan_call_ended_rejoin_refused_body</source>
        <translation>« %1 » est terminé : la connexion au service d’appel a été perdue et, à son retour, le service ne vous a pas laissé rejoindre l’appel.</translation>
    </message>
    <message>
        <source>lan_main_window_meeting_id</source>
        <translation>Réunion %1</translation>
    </message>
    <message>
        <source>lan_link_message_title</source>
        <translation>Lien</translation>
    </message>
    <message>
        <source>lan_link_not_found_body</source>
        <translation>Aucune conférence n'a été trouvée pour le lien %1.</translation>
    </message>
    <message>
        <source>lan_link_join_failed_body</source>
        <translation>Impossible de rejoindre l'appel de ce lien.</translation>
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
        <translation>Nouvel appel</translation>
    </message>
    <message>
        <source>lan_toolbar_new_call_tooltip</source>
        <translation>Démarrer un nouvel appel</translation>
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
        <translation>Groupes</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio et vidéo</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call</source>
        <translation>Rejoindre</translation>
    </message>
    <message>
        <source>lan_toolbar_join_call_tooltip</source>
        <translation>Rejoindre un appel</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenListButton</name>
    <message>
        <source>lan_calls_list_incoming_call</source>
        <translation>Appel entrant</translation>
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
        <translation>Appel commencé</translation>
    </message>
    <message>
        <source>lan_calls_list_ended_call</source>
        <translation>Appel terminé</translation>
    </message>
    <message>
        <source>lan_calls_list_call_no_time</source>
        <translation>Appel terminé</translation>
    </message>
    <message>
        <source>lan_calls_list_missed_call</source>
        <translation>Appel manqué</translation>
    </message>
    <message>
        <source>lan_calls_list_unanswered_call</source>
        <translation>Pas de réponse</translation>
    </message>
    <message>
        <source>lan_calls_list_call_num_participants</source>
        <translation>%1 dans l'appel</translation>
    </message>
    <message>
        <source>lan_calls_list_unread_messages</source>
        <translation>messages non lus</translation>
    </message>
    <message>
        <source>lan_calls_list_huddlet_num_participants</source>
        <translation>%1 dans l'appel du groupe</translation>
    </message>
    <message>
        <source>lan_contacts_presence_offline_tooltip</source>
        <translation>%1 est hors ligne</translation>
    </message>
    <message>
        <source>lan_contacts_presence_busy_tooltip</source>
        <translation>%1 est occupé</translation>
    </message>
    <message>
        <source>lan_contacts_presence_online_tooltip</source>
        <translation>%1 est en ligne</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenCallButton</name>
    <message>
        <source>lan_call_button_tooltip_join</source>
        <translation>Appeler</translation>
    </message>
    <message>
        <source>lan_call_button_tooltip_join_more</source>
        <translation>Choisir comment participer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::HomeScreenContactPopupWindow</name>
    <message>
        <source>lan_contacts_button_chat</source>
        <translation>Discuter</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ScheduleDialog</name>
    <message>
        <source>lan_schedule_call_name</source>
        <translation>Nom de l'appel</translation>
    </message>
    <message>
        <source>lan_schedule_starts</source>
        <translation>Début</translation>
    </message>
    <message>
        <source>lan_schedule_ends</source>
        <translation>Fin</translation>
    </message>
    <message>
        <source>lan_huddlets_passcode_entry_placeholder</source>
        <translation>Code d'accès (facultatif)</translation>
    </message>
    <message>
        <source>lan_schedule_send_invitations</source>
        <translation>Envoyer les invitations</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ActiveCallIndicator</name>
    <message>
        <source>lan_toolbar_return_to_call</source>
        <translation>Retour à l'appel</translation>
    </message>
    <message>
        <source>lan_toolbar_return_to_call_tooltip</source>
        <translation>Retour à %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InCallMenuBar</name>
    <message>
        <source>lan_toolbar_back</source>
        <translation>Retour</translation>
    </message>
    <message>
        <source>lan_toolbar_fullscreen</source>
        <translation>Plein écran</translation>
    </message>
    <message>
        <source>lan_toolbar_exit_fullscreen</source>
        <translation>Quitter le plein écran</translation>
    </message>
    <message>
        <source>lan_toolbar_participant_list_tooltip</source>
        <translation>Participants</translation>
    </message>
    <message>
        <source>lan_toolbar_chat_tooltip</source>
        <translation>Discussion</translation>
    </message>
    <message>
        <source>lan_toolbar_audio_video_tooltip</source>
        <translation>Audio et vidéo</translation>
    </message>
    <message>
        <source>lan_toolbar_settings_tooltip</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>lan_toolbar_more_settings_tooltip</source>
        <translation>Plus</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop</source>
        <translation>Partager</translation>
    </message>
    <message>
        <source>lan_toolbar_share_app_or_desktop_tooltip</source>
        <translation>Partager une application ou le bureau</translation>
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
        <translation>Vous avez de nouveaux messages</translation>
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
        <translation>Couper le microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Haut-parleurs</translation>
    </message>
    <message>
        <source>lan_call_settings_test_speakers_tooltip</source>
        <translation>Jouer un son de test</translation>
    </message>
    <message>
        <source>lan_microphone_disabled_for_endpoint</source>
        <translation>Le microphone de %1 est utilisé</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Réactiver le microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_default_device</source>
        <translation>Périphérique par défaut</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoSettings</name>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Caméra</translation>
    </message>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Paramètres de la caméra</translation>
    </message>
    <message>
        <source>lan_call_settings_no_camera</source>
        <translation>Aucune caméra trouvée</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreMicrophoneSettings</name>
    <message>
        <source>lan_call_settings_adjust_mic_auto</source>
        <translation>Régler automatiquement le niveau du microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_noise_suppression</source>
        <translation>Supprimer le bruit de fond</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSpeakersSettings</name>
    <message>
        <source>lan_call_settings_echo_cancel</source>
        <translation>Supprimer l'écho</translation>
    </message>
    <message>
        <source>lan_call_settings_audio_boost</source>
        <translation>Amplifier le son</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualitySettings</name>
    <message>
        <source>lan_call_settings_video_quality_high</source>
        <translation>Haute</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_medium</source>
        <translation>Moyenne</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality_low</source>
        <translation>Basse</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BandwidthSettings</name>
    <message>
        <source>lan_call_settings_max_down_speed</source>
        <translation>Débit de réception maximal</translation>
    </message>
    <message>
        <source>lan_call_settings_max_up_speed</source>
        <translation>Débit d'envoi maximal</translation>
    </message>
    <message>
        <source>lan_call_settings_unlimit_bandwidth</source>
        <translation>Illimité</translation>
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
        <translation>Échec de la connexion multimédia</translation>
    </message>
    <message>
        <source>lan_diagnostics_media_connection_failed</source>
        <translation>La connexion multimédia de l'appel a échoué. Vous pouvez enregistrer un fichier de diagnostic pour votre équipe d'assistance.</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_description</source>
        <translation>Décrivez le problème, puis enregistrez le fichier de diagnostic pour votre équipe d'assistance.</translation>
    </message>
    <message>
        <source>lan_diagnostics_prompt</source>
        <translation>Que s'est-il passé ?</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_diagnostics_save_diagnostic_file</source>
        <translation>Enregistrer le fichier de diagnostic</translation>
    </message>
    <message>
        <source>lan_diagnostics_gathering</source>
        <translation>Collecte des diagnostics...</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write</source>
        <translation>Le fichier de diagnostic ne peut pas être écrit</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_write_close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send</source>
        <translation>Les diagnostics n'ont pas pu être envoyés au service</translation>
    </message>
    <message>
        <source>lan_diagnostics_cant_send_close</source>
        <translation>Enregistrer quand même</translation>
    </message>
    <message>
        <source>lan_diagnostics_complete</source>
        <translation>Diagnostics collectés</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>lan_diagnostics_log_file</source>
        <translation>Fichiers journaux (*.log)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::UserMenuContent</name>
    <message>
        <source>lan_user_menu_logout</source>
        <translation>Se déconnecter</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help</source>
        <translation>Aide en ligne</translation>
    </message>
    <message>
        <source>lan_user_menu_button_help_tooltip</source>
        <translation>Ouvrir l'aide en ligne</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic</source>
        <translation>Informations de diagnostic</translation>
    </message>
    <message>
        <source>lan_user_menu_button_diagnostic_tooltip</source>
        <translation>Collecter et enregistrer les informations de diagnostic</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>lan_user_menu_button_about_tooltip</source>
        <translation>À propos de ce programme</translation>
    </message>
    <message>
        <source>lan_user_menu_button_more_settings</source>
        <translation>Plus de paramètres</translation>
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
        <translation>Paramètres</translation>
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
        <translation>Démarrer avec l'ordinateur</translation>
    </message>
    <message>
        <source>lan_user_menu_keep_in_taskbar</source>
        <translation>Rester dans la barre des tâches après fermeture</translation>
    </message>
    <message>
        <source>lan_user_menu_title_windows</source>
        <translation>Système</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_call_notification</source>
        <translation>Appels entrants</translation>
    </message>
    <message>
        <source>lan_user_menu_incoming_msg_notification</source>
        <translation>Messages entrants</translation>
    </message>
    <message>
        <source>lan_user_menu_other_sounds</source>
        <translation>Autres sons</translation>
    </message>
    <message>
        <source>lan_user_menu_title_sounds</source>
        <translation>Sons</translation>
    </message>
    <message>
        <source>lan_user_menu_system_language</source>
        <translation>Langue du système</translation>
    </message>
    <message>
        <source>lan_user_menu_language_restart_hint</source>
        <translation>La nouvelle langue s'applique après un redémarrage</translation>
    </message>
    <message>
        <source>lan_user_menu_language</source>
        <translation>Langue</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AdvancedTab</name>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Qualité vidéo</translation>
    </message>
    <message>
        <source>lan_call_settings_bandwidth</source>
        <translation>Bande passante</translation>
    </message>
    <message>
        <source>lan_call_settings_microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>lan_call_settings_speakers</source>
        <translation>Haut-parleurs</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MoreSettingsWindow</name>
    <message>
        <source>lan_user_menu_more_settings_title</source>
        <translation>Plus de paramètres</translation>
    </message>
    <message>
        <source>lan_user_menu_preferences</source>
        <translation>Préférences</translation>
    </message>
    <message>
        <source>lan_call_settings_advanced</source>
        <translation>Avancé</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::LaunchLinks</name>
    <message>
        <source>lan_link_present_title</source>
        <translation>Présenter votre écran ?</translation>
    </message>
    <message>
        <source>lan_link_present_body</source>
        <translation>Le lien %1 demande de présenter votre écran lorsque vous rejoignez l'appel. Le présenter ?</translation>
    </message>
    <message>
        <source>lan_link_switch_title</source>
        <translation>Se déconnecter ?</translation>
    </message>
    <message>
        <source>lan_link_switch_body</source>
        <translation>Le lien est destiné à un invité de %1. Se déconnecter de votre compte pour le suivre ?</translation>
    </message>
    <message>
        <source>lan_link_decline_button</source>
        <translation>Non</translation>
    </message>
    <message>
        <source>lan_link_accept_button</source>
        <translation>Oui</translation>
    </message>
    <message>
        <source>lan_update_dialog_title</source>
        <translation>Mise à jour disponible</translation>
    </message>
    <message>
        <source>lan_update_dialog_body</source>
        <translation>La version %1 est prête à être installée.</translation>
    </message>
    <message>
        <source>lan_update_dialog_later_button</source>
        <translation>Plus tard</translation>
    </message>
    <message>
        <source>lan_update_dialog_now_button</source>
        <translation>Mettre à jour</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MenuBar</name>
    <message>
        <source>lan_microphone_mute</source>
        <translation>Couper le micro</translation>
    </message>
    <message>
        <source>lan_microphone_unmute</source>
        <translation>Rétablir le micro</translation>
    </message>
    <message>
        <source>lan_microphone_system_access</source>
        <translation>La réunion vous a coupé le micro. Cliquez pour le rétablir</translation>
    </message>
    <message>
        <source>lan_microphone_system_no_access</source>
        <translation>La réunion vous a coupé le micro. Seul l’organisateur peut le rétablir</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ShareApplicationTopPanel</name>
    <message>
        <source>lan_share_computer_sound</source>
        <translation>Partager le son de l&apos;ordinateur</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MinimisedMenuBar</name>
    <message>
        <source>lan_share_item_stop</source>
        <translation>Arrêter le partage</translation>
    </message>
    <message>
        <source>lan_in_call_layouts</source>
        <translation>Dispositions</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CameraSettingsDialog</name>
    <message>
        <source>lan_call_settings_camera_settings</source>
        <translation>Paramètres de la caméra</translation>
    </message>
    <message>
        <source>lan_call_settings_camera</source>
        <translation>Caméra</translation>
    </message>
    <message>
        <source>lan_call_settings_video_quality</source>
        <translation>Qualité vidéo</translation>
    </message>
    <message>
        <source>lan_button_close</source>
        <translation>Fermer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::SelfView</name>
    <message>
        <source>lan_self_view_no_picture</source>
        <translation>Pas encore d’image de la caméra</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoStreamButton</name>
    <message>
        <source>lan_layout_automatic</source>
        <translation>Automatique</translation>
    </message>
    <message>
        <source>lan_layout_all_equal</source>
        <translation>Tous égaux</translation>
    </message>
    <message>
        <source>lan_layout_speaker</source>
        <translation>Orateur</translation>
    </message>
    <message>
        <source>lan_layout_telepresence</source>
        <translation>Téléprésence</translation>
    </message>
    <message>
        <source>lan_layout_presentation</source>
        <translation>Présentation</translation>
    </message>
    <message>
        <source>lan_layout_presentation_video</source>
        <translation>Combiné</translation>
    </message>
    <message>
        <source>lan_layout_audio</source>
        <translation>Audio seulement</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLayoutPicker</name>
    <message>
        <source>lan_in_call_layouts_video_endpoint_hint</source>
        <translation>Disposition sur %1</translation>
    </message>
    <message>
        <source>lan_in_call_layouts_this_device_hint</source>
        <translation>Disposition sur cet appareil (%1)</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::PopupMenu</name>
    <message>
        <source>lan_calls_popup_title</source>
        <translation>Présentation</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popout</source>
        <translation>Détacher</translation>
    </message>
    <message>
        <source>lan_calls_popup_button_popin</source>
        <translation>Rattacher</translation>
    </message>
    <message>
        <source>lan_calls_popup_zoom</source>
        <translation>Agrandir</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantMenu</name>
    <message>
        <source>lan_participant_list_is_audio_muted</source>
        <translation>A coupé son micro</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_audio</source>
        <translation>Réactiver le son</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_audio</source>
        <translation>Couper le son</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_video</source>
        <translation>Activer la vidéo</translation>
    </message>
    <message>
        <source>lan_participant_list_mute_video</source>
        <translation>Couper la vidéo</translation>
    </message>
    <message>
        <source>lan_participant_list_button_remove</source>
        <translation>Retirer de l'appel</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveDialog</name>
    <message>
        <source>lan_leave_call_options_leave</source>
        <translation>Quitter l’appel</translation>
    </message>
    <message>
        <source>lan_leave_call_options_owner_info</source>
        <translation>Les autres restent dans l’appel. Vous pouvez le rejoindre tant qu’il dure.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_can_rejoin</source>
        <translation>Vous pouvez le rejoindre depuis le groupe.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_cant_rejoin</source>
        <translation>Vous ne pourrez le rejoindre que sur nouvelle invitation.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect</source>
        <translation>Déconnecter cet appareil</translation>
    </message>
    <message>
        <source>lan_leave_call_options_disconnect_info_others</source>
        <translation>Vous restez dans l’appel sur votre autre appareil.</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end</source>
        <translation>Terminer l’appel pour tous</translation>
    </message>
    <message>
        <source>lan_leave_call_options_end_many</source>
        <translation>Tous les participants sont déconnectés.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallLeaveButton</name>
    <message>
        <source>lan_leave_call_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>lan_leave_call_button_leave_options_tooltip</source>
        <translation>Autres façons de quitter</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_leave</source>
        <translation>Quitter l’appel</translation>
    </message>
    <message>
        <source>lan_leave_call_button_tooltip_end</source>
        <translation>Terminer l’appel</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VideoDisplayWindow</name>
    <message>
        <source>lan_self_view_camera_off</source>
        <translation>Caméra éteinte</translation>
    </message>
    <message>
        <source>lan_self_view_camera_muted</source>
        <translation>Caméra coupée</translation>
    </message>
    <message>
        <source>lan_self_view_no_camera</source>
        <translation>Aucune caméra</translation>
    </message>
    <message>
        <source>lan_self_view_connected_to_endpoint</source>
        <translation>Connecté à %1</translation>
    </message>
    <message>
        <source>lan_starting_call_view_screen_share</source>
        <translation>Présentation uniquement</translation>
    </message>
    <message>
        <source>lan_starting_call_no_current_shareshare</source>
        <translation>Personne ne présente encore</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_huddlet</source>
        <translation>Personne d’autre du groupe n’est encore là</translation>
    </message>
    <message>
        <source>lan_starting_call_no_other_participants_call</source>
        <translation>Personne d’autre n’est encore là</translation>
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
        <translation>Saisissez le code d’accès</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continuer</translation>
    </message>
    <message>
        <source>lan_starting_call_passcode_incorrect</source>
        <translation>Ce code d’accès n’est pas correct.</translation>
    </message>
    <message>
        <source>lan_starting_call_connecting_participants</source>
        <translation>Connexion en cours…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing_device</source>
        <translation>Appel de votre appareil…</translation>
    </message>
    <message>
        <source>lan_starting_call_ringing</source>
        <translation>Sonnerie en cours…</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_connect</source>
        <translation>L’appel n’a pas pu être établi.</translation>
    </message>
    <message>
        <source>lan_starting_call_unable_to_start</source>
        <translation>L’appel n’a pas pu démarrer.</translation>
    </message>
    <message>
        <source>lan_starting_call_no_longer_exists</source>
        <translation>Cet appel n’existe plus.</translation>
    </message>
    <message>
        <source>lan_starting_call_unnamed_call</source>
        <translation>Appel</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_starting_call_try_again</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>lan_starting_call_sign_in_failed</source>
        <translation>Impossible de se connecter au service de cette réunion. Vérifiez votre connexion réseau, puis réessayez.</translation>
    </message>
    <message>
        <source>lan_starting_call_link_refused</source>
        <translation>Ce lien de réunion n’est plus valable. Demandez un nouveau lien.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlertBox</name>
    <message>
        <source>lan_incoming_call_window_title</source>
        <translation>Appel entrant</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallAlert</name>
    <message>
        <source>lan_incoming_call_button_decline</source>
        <translation>Refuser</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_answer</source>
        <translation>Répondre</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_later</source>
        <translation>Plus tard</translation>
    </message>
    <message>
        <source>lan_incoming_call_button_join_now</source>
        <translation>Rejoindre</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>lan_participant_list_status_busy</source>
        <translation>Occupé</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Refusé</translation>
    </message>
    <message>
        <source>lan_participant_list_status_no_answer</source>
        <translation>Pas de réponse</translation>
    </message>
    <message>
        <source>lan_participan_list_status_cancelled</source>
        <translation>Annulé</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Connexion impossible</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::AddParticipantList</name>
    <message>
        <source>lan_contacts_title_recent_contacts</source>
        <translation>Récents</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Annuaire</translation>
    </message>
    <message>
        <source>lan_participant_list_searchbox_text</source>
        <translation>Saisir un nom ou une adresse</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ParticipantList</name>
    <message>
        <source>lan_participant_list_title_in_call</source>
        <translation>Dans l'appel</translation>
    </message>
    <message>
        <source>lan_participant_list_title_invited</source>
        <translation>Invités</translation>
    </message>
    <message>
        <source>lan_participant_list_guest</source>
        <translation>%1 (invité externe)</translation>
    </message>
    <message>
        <source>lan_participant_list_contact_method_tooltip</source>
        <translation>Choisir comment joindre cette personne</translation>
    </message>
    <message>
        <source>lan_participant_list_cancel_call_tooltip</source>
        <translation>Annuler l’invitation</translation>
    </message>
    <message>
        <source>lan_participant_list_status_inviting</source>
        <translation>Invitation en cours…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Échec de l'appel</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DiallingLine</name>
    <message>
        <source>lan_participant_list_status_ringing</source>
        <translation>Sonnerie…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_connecting</source>
        <translation>Connexion…</translation>
    </message>
    <message>
        <source>lan_participant_list_status_rejected</source>
        <translation>Refusé</translation>
    </message>
    <message>
        <source>lan_participant_list_status_failed</source>
        <translation>Échec de l'appel</translation>
    </message>
    <message>
        <source>lan_participant_list_status_unable_to_connect</source>
        <translation>Connexion impossible</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_participant_list_button_retry</source>
        <translation>Réessayer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MiniBar</name>
    <message>
        <source>lan_mini_bar_sharing</source>
        <translation>PARTAGE</translation>
    </message>
    <message>
        <source>lan_mini_bar_sharing_title</source>
        <translation>PARTAGE : %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDeviceBody</name>
    <message>
        <source>lan_tcequip_title</source>
        <translation>Participer avec</translation>
    </message>
    <message>
        <source>lan_tcequip_this_computer</source>
        <translation>Cet ordinateur</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen</source>
        <translation>Partager uniquement mon écran</translation>
    </message>
    <message>
        <source>lan_tcequip_view_screen_share</source>
        <translation>Voir uniquement l'écran partagé</translation>
    </message>
    <message>
        <source>lan_tcequip_use_video_system</source>
        <translation>Un système vidéo</translation>
    </message>
    <message>
        <source>lan_tcequip_use_phone</source>
        <translation>Un téléphone</translation>
    </message>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Partager votre écran</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ConnectDevice</name>
    <message>
        <source>lan_tcequip_share_screen_title</source>
        <translation>Partager votre écran</translation>
    </message>
    <message>
        <source>lan_tcequip_video_system</source>
        <translation>Système vidéo</translation>
    </message>
    <message>
        <source>lan_tcequip_phone</source>
        <translation>Téléphone</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DisconnectDeviceWidget</name>
    <message>
        <source>lan_tcequip_disconnect</source>
        <translation>Déconnecter</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::VerticalRadioButton</name>
    <message>
        <source>lan_tcequip_single_screen</source>
        <translation>Un écran</translation>
    </message>
    <message>
        <source>lan_tcequip_dual_screen</source>
        <translation>Deux écrans</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::DevicesList</name>
    <message>
        <source>lan_tcequip_type_video_address</source>
        <translation>Saisir une adresse vidéo</translation>
    </message>
    <message>
        <source>lan_tcequip_type_phone_number</source>
        <translation>Saisir un numéro de téléphone</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_video</source>
        <translation>Connecter le système vidéo</translation>
    </message>
    <message>
        <source>lan_tcequip_connect_phone</source>
        <translation>Appeler le téléphone</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityMessagesLists</name>
    <message>
        <source>lan_notifications_warning_camera_muted</source>
        <translation>Votre caméra est éteinte.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_low_frame_rate</source>
        <translation>Votre caméra envoie peu d'images.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_no_device</source>
        <translation>Aucune caméra n'a été trouvée.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_device_failed</source>
        <translation>Votre caméra ne fonctionne plus.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_run_failed</source>
        <translation>Votre caméra n'a pas pu démarrer.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_failed</source>
        <translation>La vidéo ne peut pas s'afficher sur cet ordinateur.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_display_stopped</source>
        <translation>L'affichage vidéo s'est arrêté.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_audio_device_failed</source>
        <translation>Le périphérique audio ne fonctionne pas.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_echo</source>
        <translation>Les autres entendent peut-être leur propre écho.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_no_device</source>
        <translation>Aucun micro n'a été trouvé.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_too_loud</source>
        <translation>Votre micro est trop fort.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_muted</source>
        <translation>Votre micro est coupé.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_low_volume</source>
        <translation>Votre micro est très faible.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_device_failed</source>
        <translation>Votre micro ne fonctionne plus.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_loss</source>
        <translation>Le son de l'appel est haché.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_no_device</source>
        <translation>Aucun haut-parleur n'a été trouvé.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_muted</source>
        <translation>Vos haut-parleurs sont coupés.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_low_volume</source>
        <translation>Vos haut-parleurs sont très faibles.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_device_failed</source>
        <translation>Vos haut-parleurs ne fonctionnent plus.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_speakers_stopped</source>
        <translation>La lecture du son s'est arrêtée.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_system_low_cpu</source>
        <translation>Cet ordinateur est trop occupé pour l'appel.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_packet_loss</source>
        <translation>Le réseau perd une partie de l'appel.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_no_packets</source>
        <translation>Rien n'arrive de l'appel.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_high_delay</source>
        <translation>Le réseau est lent : l'appel est retardé.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_decryption_failure</source>
        <translation>Une partie de l'appel n'a pas pu être déchiffrée.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_network_jitter</source>
        <translation>Le réseau est irrégulier : l'appel peut saccader.</translation>
    </message>
    <message>
        <source>lan_notifications_lost_connection</source>
        <translation>Connexion au serveur perdue. Reconnexion…</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_blocked</source>
        <translation>Votre micro a été coupé par la réunion.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_microphone_remotely_unblocked</source>
        <translation>La réunion vous permet de réactiver votre micro.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_blocked</source>
        <translation>Votre caméra a été éteinte par la réunion.</translation>
    </message>
    <message>
        <source>lan_notifications_warning_camera_remotely_unblocked</source>
        <translation>La réunion vous permet de rallumer votre caméra.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::QualityBar</name>
    <message>
        <source>lan_notifications_send_diagnostics</source>
        <translation>Envoyer le diagnostic</translation>
    </message>
    <message>
        <source>lan_notifications_sending_diagnostics</source>
        <translation>Envoi…</translation>
    </message>
    <message>
        <source>lan_notifications_sent_diagnostics</source>
        <translation>Diagnostic envoyé</translation>
    </message>
    <message>
        <source>lan_diagnostics_send_failed</source>
        <translation>Échec de l'envoi</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ChatWindow</name>
    <message>
        <source>lan_management_view_chat_button</source>
        <translation>Discussion</translation>
    </message>
    <message>
        <source>lan_chat_messages_disabled_for_conversation</source>
        <translation>Les messages sont désactivés ici</translation>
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
        <translation>Appel entrant</translation>
    </message>
    <message>
        <source>lan_chat_outgoing_call</source>
        <translation>Appel sortant</translation>
    </message>
    <message>
        <source>lan_chat_call_ended</source>
        <translation>Appel terminé</translation>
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
        <translation>Appel manqué</translation>
    </message>
    <message>
        <source>lan_chat_unanswered_call</source>
        <translation>Appel sans réponse</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted</source>
        <translation>Messages supprimés par %1 le %2</translation>
    </message>
    <message>
        <source>lan_chat_messages_deleted_api</source>
        <translation>Messages supprimés le %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::MessageBoardTextEdit</name>
    <message>
        <source>lan_chat_enter_message_placeholder</source>
        <translation>Saisissez un message</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::InvitationPanel</name>
    <message>
        <source>lan_invitation_dialog_title</source>
        <translation>Inviter des personnes</translation>
    </message>
    <message>
        <source>lan_invitation_email_button</source>
        <translation>Inviter par e-mail</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_button</source>
        <translation>Copier l’invitation</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_button</source>
        <translation>Copier le lien web</translation>
    </message>
    <message>
        <source>lan_invitation_copy_invitation_complete</source>
        <translation>L’invitation est dans le presse-papiers</translation>
    </message>
    <message>
        <source>lan_invitation_copy_weblink_complete</source>
        <translation>Le lien web de %1 est dans le presse-papiers</translation>
    </message>
    <message>
        <source>lan_email_invite_subject</source>
        <translation>Invitation à un appel vidéo</translation>
    </message>
    <message>
        <source>lan_email_invite_introduction</source>
        <translation>Vous êtes invité à un appel vidéo.</translation>
    </message>
    <message>
        <source>lan_email_invite_weblink</source>
        <translation>Rejoindre depuis le navigateur : %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_id</source>
        <translation>ID de l’appel : %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in</source>
        <translation>Ou appelez :</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_video</source>
        <translation>Depuis un système vidéo : %1</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone</source>
        <translation>Par téléphone : %1, ID de l’appel %2</translation>
    </message>
    <message>
        <source>lan_email_invite_call_in_phone_no_id</source>
        <translation>Par téléphone : %1</translation>
    </message>
    <message>
        <source>lan_email_invite_passcode</source>
        <translation>Code d’accès : %1</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::Keypad</name>
    <message>
        <source>lan_in_call_dtmf_available_hint</source>
        <translation>Utilisez le clavier pour saisir des chiffres, par exemple un ID de réunion ou un code PIN.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_videosystem_connected</source>
        <translation>Le clavier n’est pas disponible tant que l’appel passe par un système vidéo. Utilisez le clavier du système vidéo.</translation>
    </message>
    <message>
        <source>lan_in_call_dtmf_unavailable_hint_phone_connected</source>
        <translation>Le clavier n’est pas disponible tant que l’appel passe par un téléphone. Utilisez le clavier du téléphone.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::CallInfo</name>
    <message>
        <source>lan_calls_info_video_title</source>
        <translation>Adresse vidéo</translation>
    </message>
    <message>
        <source>lan_calls_info_phone_title</source>
        <translation>Téléphone</translation>
    </message>
    <message>
        <source>lan_calls_info_call_id_title</source>
        <translation>ID de l’appel</translation>
    </message>
    <message>
        <source>lan_calls_info_passcode_title</source>
        <translation>Code d’accès</translation>
    </message>
    <message>
        <source>lan_calls_info_web_title</source>
        <translation>Web</translation>
    </message>
    <message>
        <source>lan_encryption_status_title</source>
        <translation>Chiffrement</translation>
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
        <translation>Certains participants ne sont pas chiffrés :</translation>
    </message>
    <message>
        <source>lan_encryption_status_all_encrypted</source>
        <translation>Tous les participants sont chiffrés</translation>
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
        <translation>Appeler</translation>
    </message>
    <message>
        <source>lan_participant_list_sidebar_button_invite</source>
        <translation>Inviter</translation>
    </message>
    <message>
        <source>lan_in_call_call_participants_tooltip</source>
        <translation>Appeler des personnes dans cette réunion</translation>
    </message>
    <message>
        <source>lan_in_call_add_participants_tooltip</source>
        <translation>Envoyer une invitation à cette réunion</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaControlMenu</name>
    <message>
        <source>lan_participant_list_mute_all_audio</source>
        <translation>Bloquer tout le son</translation>
    </message>
    <message>
        <source>lan_participant_list_unmute_all_audio</source>
        <translation>Débloquer tout le son</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::BlockAllMediaConfirmationDialog</name>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt</source>
        <translation>Bloquer le son de tous les participants ?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_confirmation_prompt_unblock</source>
        <translation>Débloquer le son de tous les participants ?</translation>
    </message>
    <message>
        <source>lan_participant_list_popup_block_permission</source>
        <translation>Les participants autorisés peuvent débloquer leur son.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_button_continue</source>
        <translation>Continuer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactEditor</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>Prénom</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>lan_contacts_display_as</source>
        <translation>Afficher comme</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Fonction</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Adresse du compte</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_placeholder</source>
        <translation>nom@domaine</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_duplicate</source>
        <translation>Cette adresse fait déjà partie de vos contacts.</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp_error_invalid</source>
        <translation>Saisissez une adresse sous la forme nom@domaine.</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Vidéo</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Téléphone</translation>
    </message>
    <message>
        <source>lan_contacts_method_email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_sip</source>
        <translation>Ajouter une adresse vidéo</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_phone</source>
        <translation>Ajouter un numéro de téléphone</translation>
    </message>
    <message>
        <source>lan_contacts_method_add_email</source>
        <translation>Ajouter une adresse e-mail</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_button</source>
        <translation>Supprimer le contact</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_title</source>
        <translation>Supprimer %1 ?</translation>
    </message>
    <message>
        <source>lan_contacts_delete_contact_body</source>
        <translation>Le contact est retiré de vos contacts.</translation>
    </message>
    <message>
        <source>lan_button_cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>lan_button_save</source>
        <translation>Enregistrer</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactMethodBox</name>
    <message>
        <source>lan_contacts_label_home</source>
        <translation>Domicile</translation>
    </message>
    <message>
        <source>lan_contacts_label_work</source>
        <translation>Travail</translation>
    </message>
    <message>
        <source>lan_contacts_label_mobile</source>
        <translation>Portable</translation>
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
        <translation>Autre</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactsList</name>
    <message>
        <source>lan_contacts_search_placeholder</source>
        <translation>Rechercher des contacts</translation>
    </message>
    <message>
        <source>lan_contacts_add_contact</source>
        <translation>Ajouter un contact</translation>
    </message>
    <message>
        <source>lan_management_view_title_draft</source>
        <translation>Brouillon</translation>
    </message>
    <message>
        <source>lan_contacts_new_contact_menu_item</source>
        <translation>Nouveau contact</translation>
    </message>
    <message>
        <source>lan_contacts_title_local_contacts</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>lan_contacts_title_remote_directory</source>
        <translation>Annuaire</translation>
    </message>
    <message>
        <source>lan_management_view_title_no_results</source>
        <translation>Aucun résultat</translation>
    </message>
    <message>
        <source>lan_contacts_no_contacts_in_list</source>
        <translation>Vous n’avez pas encore de contacts. Ajoutez-en un avec le bouton ci-dessous ou cherchez dans l’annuaire ci-dessus.</translation>
    </message>
</context>
<context>
    <name>Desko::Ui::ContactExtraInfo</name>
    <message>
        <source>lan_contacts_first_name</source>
        <translation>Prénom</translation>
    </message>
    <message>
        <source>lan_contacts_last_name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>lan_contacts_job_title</source>
        <translation>Fonction</translation>
    </message>
    <message>
        <source>lan_contacts_organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>lan_contacts_method_xmpp</source>
        <translation>Adresse du compte</translation>
    </message>
    <message>
        <source>lan_contacts_method_sip</source>
        <translation>Vidéo</translation>
    </message>
    <message>
        <source>lan_contacts_method_phone</source>
        <translation>Téléphone</translation>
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
        <translation>Infos</translation>
    </message>
    <message>
        <source>lan_contacts_view_details</source>
        <translation>Afficher les détails du contact</translation>
    </message>
    <message>
        <source>lan_management_view_button_edit</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>lan_contacts_edit_tooltip</source>
        <translation>Modifier ce contact</translation>
    </message>
    <message>
        <source>lan_contacts_button_add_contact</source>
        <translation>Ajouter le contact</translation>
    </message>
    <message>
        <source>lan_contacts_add_to_local_contacts</source>
        <translation>Ajouter à vos contacts</translation>
    </message>
</context>
</TS>
