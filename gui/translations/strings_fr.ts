<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>L'archive &lt;b&gt;%1&lt;/b&gt; a été enregistrée sur le bureau.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Rapport de diagnostic créé</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignorer</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Afficher l'emplacement du fichier</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Connecté : &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Accueil</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Vous avez été déconnecté automatiquement. Veuillez vous reconnecter pour continuer à utiliser vos applications.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Se connecter...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Désolé, cette action n'a pas pu être effectuée.
Veuillez vérifier votre connexion Internet ou réessayer.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Chargement, veuillez patienter...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Se connecter...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Si vous n'avez pas de compte, vous pouvez en créer un lors de la connexion.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Si le formulaire de connexion n'apparaît pas dans votre navigateur, cliquez à nouveau sur le bouton "Se connecter".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Désolé, cette action n'a pas pu être effectuée.
Veuillez vérifier votre connexion Internet ou réessayer.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Confirmer la déconnexion</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>La déconnexion supprime votre connexion de cet ordinateur. Vos applications ne pourront plus utiliser votre compte avant une nouvelle connexion.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Se déconnecter</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Annuler</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>Une mise à jour de &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; est nécessaire pour continuer avec &lt;strong&gt;%1&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Mise à jour requise</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Veuillez consulter le &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; pour installer les dernières mises à jour.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Ouvrir le site web...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignorer</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>Désolé, un problème de réseau est survenu.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>Nos serveurs sont injoignables. Votre ordinateur est peut-être hors ligne, ou les serveurs sont momentanément indisponibles.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Veuillez vérifier que vous êtes connecté à Internet. Si le problème persiste, réessayez plus tard.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Quitter</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Réessayer</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>Désolé, nos serveurs restent injoignables.
Veuillez vérifier que vous êtes connecté à Internet et réessayer.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Réglages</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Cet ordinateur</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Nom de l'ordinateur</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Réinitialiser</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>Copier dans le presse-papiers</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Fermer</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Les applications suivantes doivent être fermées avant que la mise à jour de &lt;strong&gt;%1&lt;/strong&gt; puisse continuer.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Veuillez enregistrer votre travail, fermer les applications et cliquer sur 'Quitter et installer la mise à jour'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Veuillez enregistrer votre travail et fermer les applications. La mise à jour sera installée automatiquement.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Quitter et installer la mise à jour</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPageForm.ui</name>
        <message>
            <source>Close Applications to Install Update</source>
            <translation>Fermez les applications pour installer la mise à jour</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Annuler la mise à jour</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Si le problème persiste, vous pouvez créer un rapport de diagnostic à envoyer au &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;support Tarvoline&lt;/a&gt;&lt;/html&gt;.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz ne répond pas</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Une erreur inconnue s'est produite lors de la connexion au Tarvoline Dudever Aduriz.
Veuillez redémarrer votre ordinateur et réessayer.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Quitter</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Créer un rapport de diagnostic</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Vous avez été déconnecté automatiquement.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Une application a demandé votre compte alors que vous aviez été déconnecté automatiquement.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Veuillez vous reconnecter pour continuer.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Se connecter...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignorer</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Désolé, cette action n'a pas pu être effectuée.
Veuillez vérifier votre connexion Internet ou réessayer.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Cliquez ici pour installer la version %1 avec le Tarvoline Voverudi Zuvovarur.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Cliquez ici pour trouver le programme d'installation de la version %1 sur le site web de Tarvoline.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>La version %1 est disponible.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Mise à jour disponible</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>La version &lt;strong&gt;%1&lt;/strong&gt; de &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; est disponible.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Redémarrer Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Veuillez quitter l'application distincte &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; et la relancer pour installer la mise à jour.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignorer</translation>
        </message>
    </context>
    <context>
        <name>UserMenuPopup</name>
        <message>
            <source>MyTarvoline...</source>
            <translation>MyTarvoline...</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Réglages</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Créer un rapport de diagnostic</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Se déconnecter</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Non connecté</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>Bienvenue ! Pour activer %1, veuillez vous connecter.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>votre logiciel</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Connexion réussie</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Vous pouvez maintenant fermer la fenêtre du navigateur</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Toutes les applications ont été fermées.
Veuillez cliquer sur 'Quitter et installer la mise à jour'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Toutes les applications ont été fermées.
Votre mise à jour va être installée.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Installation de la mise à jour en cours</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Veuillez fermer toutes les applications</translation>
        </message>
    </context>
</TS>
