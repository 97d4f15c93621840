<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>アーカイブ &#x200B;&lt;b&gt;%1&lt;/b&gt; を&#x200B;デスクトップに&#x200B;保存しました。</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>診断レポートを&#x200B;作成しました</translation>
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
            <translation>自動的に&#x200B;サインアウトされました。&#x200B;アプリケーションを&#x200B;引き続き&#x200B;使用するには、&#x200B;もう一度&#x200B;サインインしてください。</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>サインイン...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>申し訳ありません。&#x200B;この操作を&#x200B;完了できませんでした。
インターネット接続を&#x200B;確認するか、&#x200B;もう一度&#x200B;お試しください。</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>読み込み中です。&#x200B;お待ちください...</translation>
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
            <translation>アカウントを&#x200B;お持ちでない&#x200B;場合は、&#x200B;サインインの&#x200B;手続き中に&#x200B;作成できます。</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>ブラウザーに&#x200B;サインインフォームが&#x200B;表示されない&#x200B;場合は、&#x200B;もう一度&#x200B;「サインイン」ボタンを&#x200B;クリックしてください。</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>申し訳ありません。&#x200B;この操作を&#x200B;完了できませんでした。
インターネット接続を&#x200B;確認するか、&#x200B;もう一度&#x200B;お試しください。</translation>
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
            <translation>サインアウトすると、&#x200B;このコンピューターから&#x200B;サインイン情報が&#x200B;削除されます。&#x200B;再度&#x200B;サインインするまで、&#x200B;アプリケーションは&#x200B;アカウントを&#x200B;使用できません。</translation>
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
            <translation>&lt;strong&gt;%1&lt;/strong&gt; を&#x200B;続行するには、&#x200B;&lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; の&#x200B;アップデートが&#x200B;必要です。</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>アップデートが&#x200B;必要です</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>最新の&#x200B;アップデートを&#x200B;インストールするには、&#x200B;&lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; を&#x200B;確認してください。</translation>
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
            <translation>申し訳ありません。&#x200B;ネットワークの&#x200B;問題が&#x200B;発生しました。</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>サーバーに&#x200B;接続できませんでした。&#x200B;コンピューターが&#x200B;オフラインに&#x200B;なっているか、&#x200B;サーバーが&#x200B;現在&#x200B;利用できない&#x200B;可能性があります。</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>インターネットに&#x200B;接続されている&#x200B;ことを&#x200B;確認してください。&#x200B;問題が&#x200B;解決しない&#x200B;場合は、&#x200B;しばらくしてから&#x200B;もう一度&#x200B;お試しください。</translation>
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
            <translation>申し訳ありません。&#x200B;まだ&#x200B;サーバーに&#x200B;接続できません。
インターネットに&#x200B;接続されている&#x200B;ことを&#x200B;確認して、&#x200B;もう一度&#x200B;お試しください。</translation>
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
            <translation>&lt;strong&gt;%1&lt;/strong&gt; の&#x200B;アップデートを&#x200B;続行するには、&#x200B;次の&#x200B;アプリケーションを&#x200B;終了する&#x200B;必要があります。</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>作業内容を&#x200B;保存して&#x200B;アプリケーションを&#x200B;終了し、&#x200B;「終了して&#x200B;アップデートを&#x200B;インストール」を&#x200B;クリックしてください。</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>作業内容を&#x200B;保存して&#x200B;アプリケーションを&#x200B;終了してください。&#x200B;アップデートは&#x200B;自動的に&#x200B;インストールされます。</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>終了して&#x200B;アップデートを&#x200B;インストール</translation>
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
            <translation>アップデートを&#x200B;インストールするには&#x200B;アプリケーションを&#x200B;終了してください</translation>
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
            <translation>問題が&#x200B;解決しない&#x200B;場合は、&#x200B;診断レポートを&#x200B;作成して &#x200B;&lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline サポート&lt;/a&gt;&lt;/html&gt; に&#x200B;送信できます。</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz が&#x200B;応答していません</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Tarvoline Dudever Aduriz への&#x200B;接続中に&#x200B;不明な&#x200B;エラーが&#x200B;発生しました。
コンピューターを&#x200B;再起動して、&#x200B;もう一度&#x200B;お試しください。</translation>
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
            <translation>自動的に&#x200B;サインアウトされました。</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>自動的に&#x200B;サインアウトされている&#x200B;間に、&#x200B;アプリケーションが&#x200B;アカウントを&#x200B;要求しました。</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>続行するには、&#x200B;もう一度&#x200B;サインインしてください。</translation>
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
            <translation>申し訳ありません。&#x200B;この操作を&#x200B;完了できませんでした。
インターネット接続を&#x200B;確認するか、&#x200B;もう一度&#x200B;お試しください。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>ここを&#x200B;クリックすると、&#x200B;Tarvoline Voverudi Zuvovarur で&#x200B;バージョン %1 を&#x200B;インストールします。</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>ここを&#x200B;クリックすると、&#x200B;Tarvoline ウェブサイトで&#x200B;バージョン %1 の&#x200B;インストーラーを&#x200B;探せます。</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>バージョン %1 が&#x200B;利用可能です。</translation>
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
            <translation>&lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; の&#x200B;バージョン &lt;strong&gt;%1&lt;/strong&gt; が&#x200B;利用可能です。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Tarvoline Voverudi Zuvovarur を&#x200B;再起動</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>アップデートを&#x200B;インストールするには、&#x200B;別の&#x200B;アプリケーション &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; を&#x200B;終了して、&#x200B;もう一度&#x200B;起動してください。</translation>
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
            <translation>ようこそ！&#x200B;%1を&#x200B;アクティベートするには、&#x200B;サインインしてください。</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>お使いの&#x200B;ソフトウェア</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>サインインしました</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>ブラウザーの&#x200B;ウィンドウを&#x200B;閉じても&#x200B;かまいません</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>すべての&#x200B;アプリケーションが&#x200B;終了しました。
「終了して&#x200B;アップデートを&#x200B;インストール」を&#x200B;クリックしてください。</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>すべての&#x200B;アプリケーションが&#x200B;終了しました。
アップデートが&#x200B;インストールされます。</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>アップデートを&#x200B;インストールしています</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>すべての&#x200B;アプリケーションを&#x200B;終了してください</translation>
        </message>
    </context>
</TS>
