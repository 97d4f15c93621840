<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>アーカイブ &lt;b&gt;%1&lt;/b&gt; をデスクトップに保存しました。</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>診断レポートを作成しました</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>閉じる</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>ファイルの場所を表示</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>サインイン中: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>ホーム</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>自動的にサインアウトされました。アプリケーションを引き続き使用するには、もう一度サインインしてください。</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>サインイン...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>申し訳ありません。この操作を完了できませんでした。
インターネット接続を確認するか、もう一度お試しください。</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>読み込み中です。お待ちください...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>サインイン...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>アカウントをお持ちでない場合は、サインインの手続き中に作成できます。</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>ブラウザーにサインインフォームが表示されない場合は、もう一度「サインイン」ボタンをクリックしてください。</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>申し訳ありません。この操作を完了できませんでした。
インターネット接続を確認するか、もう一度お試しください。</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>サインアウトの確認</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>サインアウトすると、このコンピューターからサインイン情報が削除されます。再度サインインするまで、アプリケーションはアカウントを使用できません。</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>サインアウト</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>キャンセル</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>&lt;strong&gt;%1&lt;/strong&gt; を続行するには、&lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; のアップデートが必要です。</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>アップデートが必要です</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>最新のアップデートをインストールするには、&lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; を確認してください。</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>ウェブサイトを開く...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>閉じる</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>申し訳ありません。ネットワークの問題が発生しました。</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>サーバーに接続できませんでした。コンピューターがオフラインになっているか、サーバーが現在利用できない可能性があります。</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>インターネットに接続されていることを確認してください。問題が解決しない場合は、しばらくしてからもう一度お試しください。</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>終了</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>再試行</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>申し訳ありません。まだサーバーに接続できません。
インターネットに接続されていることを確認して、もう一度お試しください。</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>設定</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>このコンピューター</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>コンピューター名</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>リセット</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>クリップボードにコピー</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>閉じる</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>&lt;strong&gt;%1&lt;/strong&gt; のアップデートを続行するには、次のアプリケーションを終了する必要があります。</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>作業内容を保存してアプリケーションを終了し、「終了してアップデートをインストール」をクリックしてください。</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>作業内容を保存してアプリケーションを終了してください。アップデートは自動的にインストールされます。</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>終了してアップデートをインストール</translation>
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
            <translation>アップデートをインストールするにはアプリケーションを終了してください</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>アップデートを中止</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>問題が解決しない場合は、診断レポートを作成して &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline サポート&lt;/a&gt;&lt;/html&gt; に送信できます。</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz が応答していません</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Tarvoline Dudever Aduriz への接続中に不明なエラーが発生しました。
コンピューターを再起動して、もう一度お試しください。</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>終了</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>診断レポートを作成</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>自動的にサインアウトされました。</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>自動的にサインアウトされている間に、アプリケーションがアカウントを要求しました。</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>続行するには、もう一度サインインしてください。</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>サインイン...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>閉じる</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>申し訳ありません。この操作を完了できませんでした。
インターネット接続を確認するか、もう一度お試しください。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>ここをクリックすると、Tarvoline Voverudi Zuvovarur でバージョン %1 をインストールします。</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>ここをクリックすると、Tarvoline ウェブサイトでバージョン %1 のインストーラーを探せます。</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>バージョン %1 が利用可能です。</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>アップデートがあります</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>&lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; のバージョン &lt;strong&gt;%1&lt;/strong&gt; が利用可能です。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Tarvoline Voverudi Zuvovarur を再起動</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>アップデートをインストールするには、別のアプリケーション &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; を終了して、もう一度起動してください。</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>閉じる</translation>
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
            <translation>設定</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>診断レポートを作成</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>サインアウト</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>サインインしていません</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>ようこそ！%1 をアクティベートするには、サインインしてください。</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>お使いのソフトウェア</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>サインインしました</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>ブラウザーのウィンドウを閉じてもかまいません</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>すべてのアプリケーションが終了しました。
「終了してアップデートをインストール」をクリックしてください。</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>すべてのアプリケーションが終了しました。
アップデートがインストールされます。</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>アップデートをインストールしています</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>すべてのアプリケーションを終了してください</translation>
        </message>
    </context>
</TS>
