// The table of the installer's languages, with their texts. Every character
// of a text counts: ASCII apostrophes, the single-character ellipsis (with a
// blank before it in German), the Russian and Japanese quotation marks.
// {site} stands for the product site's origin and is filled in from the
// deployment settings.
#include "texts/LanguageTable.h"

#include "deployment/Deployment.h"

#include <array>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace {

// Puts a download note together from two number texts and two fixed pieces: "12", " of ", "80" and
// " MB" give "12 of 80 MB". The blanks belong to the fixed pieces, since nothing is added between
// the parts.
QString joined(const QString &received, const char16_t *infix, const QString &total, const char16_t *unit)
{
    // fromUtf16() gets no length here and reads up to the terminating zero, so infix and unit must
    // be zero-terminated, as string literals are.
    return received + QString::fromUtf16(infix) + total + QString::fromUtf16(unit);
}

// The six formatters have the signature of InstallerStrings::Formatter, so each can stand in a
// record as a plain function pointer. They take finished texts, so rounding and the decimal mark
// are settled by whoever calls them.
QString inEnglish(const QString &r, const QString &t) { return joined(r, u" of ", t, u" MB"); }
// Shared by Japanese and Korean, so a change here shows in both: "12 / 80 MB".
QString withSlash(const QString &r, const QString &t) { return joined(r, u" / ", t, u" MB"); }
// Shared by Spanish and Portuguese: "12 de 80 MB".
QString withDe(const QString &r, const QString &t) { return joined(r, u" de ", t, u" MB"); }
QString inGerman(const QString &r, const QString &t) { return joined(r, u" von ", t, u" MB"); }
// French counts in octets, hence the other unit: "12 sur 80 Mo".
QString inFrench(const QString &r, const QString &t) { return joined(r, u" sur ", t, u" Mo"); }
// The unit is in Cyrillic letters; a Latin M looks the same but is another character.
QString inRussian(const QString &r, const QString &t) { return joined(r, u" из ", t, u" МБ"); }

// Replaces every {site} marker in the text, which means both links of an agreement line, and
// returns a text without the marker unchanged. The parameter is a copy because replace() edits in
// place. Only the agreement texts pass through here, so a marker written into another text would
// be shown to the user as it stands unless that text is wrapped too.
QString withSite(QString text)
{
    // The texts write the slash after the marker themselves, as in "{site}/de/terms", so the
    // origin has to come without one at its end, or the address would have two.
    return text.replace(u"{site}"_s, QString::fromUtf8(Deployment::siteOrigin));
}

// Fills the record by position: the 36 values must follow the order of the fields in
// InstallerStrings::Installer. The formatter in last place makes the compiler reject a list with
// one string too few or too many, because a function does not convert to a QString, nor a QString
// to a function. Two swapped strings still compile and appear in each other's place. A new text
// therefore goes before the formatter, at the same position in all eight functions.
InstallerStrings::Installer english()
{
    // The agreement and the welcome line name the Install button by its label, so the three texts
    // have to change together; this holds in the other languages too. The links here have no
    // language part, while the other seven functions put their code first, as in "/ja/terms".
    return {
        u"Ombrel Installer"_s,
        u"Choose your language"_s,
        u"Ombrel will start in it too. You can change it any time in Settings."_s,
        u"Next"_s,
        u"Quit Ombrel Installer"_s,
        u"Download the latest Ombrel"_s,
        u"Check it's signed by us"_s,
        u"Put it in Applications"_s,
        withSite(u"By clicking Install, you agree to Ombrel's [Terms]({site}/terms) and [Privacy Policy]({site}/privacy)."_s),
        u"macOS 14 or later"_s,
        u"Install"_s,
        u"Cancel"_s,
        u"Move installer to Trash"_s,
        u"Open Ombrel"_s,
        u"Download the disk image instead"_s,
        u"Try again"_s,
        u"Install Ombrel on this Mac"_s,
        u"Installing Ombrel"_s,
        u"Ombrel is up to date"_s,
        u"Ombrel is ready"_s,
        u"Download stopped"_s,
        u"Ombrel couldn't be installed"_s,
        u"Here's what happens when you press Install."_s,
        u"This only takes a moment."_s,
        u"It's in your Applications folder. Open it and look for the snowflake in your menu bar."_s,
        u"Nothing was installed."_s,
        u"Reconnecting…"_s,
        u"Ombrel's server didn't answer. Check that you're online."_s,
        u"The download stopped and couldn't pick up again."_s,
        u"The download didn't match the release, so nothing was installed."_s,
        u"What came down isn't signed by us, so nothing was installed."_s,
        u"Ombrel couldn't be copied to Applications. Nothing was changed."_s,
        u"Putting Ombrel in Applications needs an administrator's password."_s,
        u"Weather for your Mac desktop"_s,
        u"Ombrel Installer needs an administrator to put Ombrel in Applications."_s,
        inEnglish,
    };
}

// From here on the first value does double duty: it is the window title, and
// InstallerLanguage::fromBundleName() looks for it at the start of the bundle's name. If the
// bundle is renamed and this text is not, or the reverse, the name no longer tells the language,
// and the kept choice or the system decides.
InstallerStrings::Installer japanese()
{
    // The title has no blank after the product's name, which keeps it apart from the Korean title,
    // where one follows. Inside sentences the button and folder names stand in 「」, while the
    // button's own label has none.
    return {
        u"Ombrelインストーラ"_s,
        u"言語を選んでください"_s,
        u"Ombrelもこの言語で始まります。あとから設定でいつでも変えられます。"_s,
        u"次へ"_s,
        u"Ombrelインストーラを終了"_s,
        u"最新のOmbrelをダウンロード"_s,
        u"Ombrelの署名を確認"_s,
        u"「アプリケーション」に入れる"_s,
        withSite(u"「インストール」をクリックすると、Ombrelの[利用規約]({site}/ja/terms)と[プライバシーポリシー]({site}/ja/privacy)に同意したことになります。"_s),
        u"macOS 14以降"_s,
        u"インストール"_s,
        u"キャンセル"_s,
        u"インストーラをゴミ箱に入れる"_s,
        u"Ombrelを開く"_s,
        u"ディスクイメージをダウンロード"_s,
        u"もう一度試す"_s,
        u"このMacにOmbrelをインストール"_s,
        u"Ombrelをインストール中"_s,
        u"Ombrelは最新です"_s,
        u"Ombrelの準備ができました"_s,
        u"ダウンロードを中止しました"_s,
        u"Ombrelをインストールできませんでした"_s,
        u"「インストール」を押すと、次のように進みます。"_s,
        u"すぐに終わります。"_s,
        u"「アプリケーション」フォルダに入りました。開いたら、メニューバーの雪の結晶を探してください。"_s,
        u"何もインストールされていません。"_s,
        u"再接続中…"_s,
        u"Ombrelのサーバーから応答がありません。インターネットにつながっているか確認してください。"_s,
        u"ダウンロードが止まり、再開できませんでした。"_s,
        u"ダウンロードしたものが公開版と一致しなかったため、何もインストールされていません。"_s,
        u"ダウンロードしたファイルにOmbrelの署名がなかったため、何もインストールされていません。"_s,
        u"Ombrelを「アプリケーション」にコピーできませんでした。何も変更されていません。"_s,
        u"Ombrelを「アプリケーション」に入れるには、管理者のパスワードが必要です。"_s,
        u"Macのデスクトップに、天気を"_s,
        u"Ombrelを「アプリケーション」に入れるために、Ombrelインストーラが管理者の許可を求めています。"_s,
        withSlash,
    };
}

// The title differs from the Portuguese one in a single letter, "de" against "do", and that letter
// is what tells the two bundles apart. If both titles were cut down to "Instalador", a Portuguese
// bundle would be taken for Spanish, because Spanish comes first in the order of the codes and the
// first match wins.
InstallerStrings::Installer spanish()
{
    // The user is addressed informally, as in the German, French, Russian and Portuguese texts, so
    // a new sentence has to keep that form.
    return {
        u"Instalador de Ombrel"_s,
        u"Elige tu idioma"_s,
        u"Ombrel también se abrirá en este idioma. Puedes cambiarlo cuando quieras en Configuración."_s,
        u"Siguiente"_s,
        u"Salir del Instalador de Ombrel"_s,
        u"Descargar la última versión de Ombrel"_s,
        u"Comprobar la firma de Ombrel"_s,
        u"Ponerlo en Aplicaciones"_s,
        withSite(u"Al hacer clic en Instalar, aceptas los [Términos]({site}/es/terms) y la [Política de privacidad]({site}/es/privacy) de Ombrel."_s),
        u"macOS 14 o posterior"_s,
        u"Instalar"_s,
        u"Cancelar"_s,
        u"Mover el instalador a la papelera"_s,
        u"Abrir Ombrel"_s,
        u"Descargar la imagen de disco"_s,
        u"Intentar de nuevo"_s,
        u"Instala Ombrel en esta Mac"_s,
        u"Instalando Ombrel"_s,
        u"Ombrel ya está actualizado"_s,
        u"Ombrel está listo"_s,
        u"Descarga detenida"_s,
        u"No se pudo instalar Ombrel"_s,
        u"Esto es lo que pasa al presionar Instalar."_s,
        u"Solo toma un momento."_s,
        u"Ya está en tu carpeta Aplicaciones. Ábrelo y busca el copo de nieve en la barra de menús."_s,
        u"No se instaló nada."_s,
        u"Reconectando…"_s,
        u"El servidor de Ombrel no respondió. Revisa tu conexión a internet."_s,
        u"La descarga se detuvo y no pudo continuar."_s,
        u"La descarga no coincidía con la versión publicada, así que no se instaló nada."_s,
        u"Lo que se descargó no tiene la firma de Ombrel, así que no se instaló nada."_s,
        u"No se pudo copiar Ombrel a Aplicaciones. No se cambió nada."_s,
        u"Para poner Ombrel en Aplicaciones se necesita la contraseña de un administrador."_s,
        u"Clima para el escritorio de tu Mac"_s,
        u"El Instalador de Ombrel necesita un administrador para poner Ombrel en Aplicaciones."_s,
        withDe,
    };
}

// The hyphen in the title is what marks a German bundle. "Ombrel-Installer" matches, while "Ombrel
// Installer" with a blank is the English name, matches no title that is tried, and leaves the
// choice to the later sources.
InstallerStrings::Installer german()
{
    return {
        u"Ombrel-Installer"_s,
        u"Wähl deine Sprache"_s,
        u"Ombrel startet dann auch in dieser Sprache. Du kannst sie jederzeit in den Einstellungen ändern."_s,
        u"Weiter"_s,
        u"Ombrel-Installer beenden"_s,
        u"Neueste Ombrel-Version laden"_s,
        u"Prüfen, ob sie von uns signiert ist"_s,
        u"In den Ordner Programme legen"_s,
        withSite(u"Mit Klick auf Installieren stimmst du den [AGB]({site}/de/terms) und der [Datenschutzerklärung]({site}/de/privacy) von Ombrel zu."_s),
        u"macOS 14 oder neuer"_s,
        u"Installieren"_s,
        u"Abbrechen"_s,
        u"Installer in den Papierkorb legen"_s,
        u"Ombrel öffnen"_s,
        u"Lieber das Disk-Image laden"_s,
        u"Noch mal versuchen"_s,
        u"Ombrel auf diesem Mac installieren"_s,
        u"Ombrel wird installiert"_s,
        u"Ombrel ist aktuell"_s,
        u"Ombrel ist bereit"_s,
        u"Download gestoppt"_s,
        u"Ombrel konnte nicht installiert werden"_s,
        u"Das passiert, wenn du auf Installieren klickst."_s,
        u"Dauert nur einen Moment."_s,
        u"Es liegt jetzt in deinem Ordner Programme. Öffne es und such die Schneeflocke in deiner Menüleiste."_s,
        u"Es wurde nichts installiert."_s,
        u"Neu verbinden …"_s,
        u"Der Ombrel-Server hat nicht geantwortet. Prüf, ob du online bist."_s,
        u"Der Download ist abgebrochen und ließ sich nicht fortsetzen."_s,
        u"Der Download passt nicht zur veröffentlichten Version, also wurde nichts installiert."_s,
        u"Was ankam, ist nicht von uns signiert, also wurde nichts installiert."_s,
        u"Ombrel konnte nicht in den Ordner Programme kopiert werden. Es wurde nichts geändert."_s,
        u"Um Ombrel in den Ordner Programme zu legen, ist das Passwort eines Admins nötig."_s,
        u"Wetter für deinen Mac-Schreibtisch"_s,
        u"Der Ombrel-Installer braucht einen Admin, um Ombrel in den Ordner Programme zu legen."_s,
        inGerman,
    };
}

// The apostrophe in the title is the ASCII one, and the bundle's name has to use the same. A
// typographic apostrophe is not canonically equivalent to it, so normalising both sides would not
// make such a name match.
InstallerStrings::Installer french()
{
    return {
        u"Programme d'installation de Ombrel"_s,
        u"Choisis ta langue"_s,
        u"Ombrel démarrera aussi dans cette langue. Tu peux la changer quand tu veux dans les Réglages."_s,
        u"Suivant"_s,
        u"Quitter le programme d'installation de Ombrel"_s,
        u"Télécharger la dernière version de Ombrel"_s,
        u"Vérifier qu'elle est bien signée par nous"_s,
        u"La mettre dans Applications"_s,
        withSite(u"En cliquant sur Installer, tu acceptes les [Conditions]({site}/fr/terms) et la [Politique de confidentialité]({site}/fr/privacy) de Ombrel."_s),
        u"macOS 14 ou version ultérieure"_s,
        u"Installer"_s,
        u"Annuler"_s,
        u"Mettre le programme d'installation à la corbeille"_s,
        u"Ouvrir Ombrel"_s,
        u"Télécharger plutôt l'image disque"_s,
        u"Réessayer"_s,
        u"Installe Ombrel sur ce Mac"_s,
        u"Installation de Ombrel"_s,
        u"Ombrel est à jour"_s,
        u"Ombrel est prêt"_s,
        u"Téléchargement arrêté"_s,
        u"Impossible d'installer Ombrel"_s,
        u"Voilà ce qui se passe quand tu cliques sur Installer."_s,
        u"Ça ne prend qu'un instant."_s,
        u"Il est dans ton dossier Applications. Ouvre-le et cherche le flocon dans ta barre des menus."_s,
        u"Rien n'a été installé."_s,
        u"Reconnexion…"_s,
        u"Le serveur de Ombrel n'a pas répondu. Vérifie ta connexion internet."_s,
        u"Le téléchargement s'est arrêté et n'a pas pu reprendre."_s,
        u"Le téléchargement ne correspondait pas à la version publiée, donc rien n'a été installé."_s,
        u"Ce qui a été téléchargé n'est pas signé par nous, donc rien n'a été installé."_s,
        u"Impossible de copier Ombrel dans Applications. Rien n'a été modifié."_s,
        u"Pour mettre Ombrel dans Applications, il faut le mot de passe d'un administrateur."_s,
        u"La météo sur le bureau de ton Mac"_s,
        u"Le programme d'installation de Ombrel a besoin d'un administrateur pour mettre Ombrel dans Applications."_s,
        inFrench,
    };
}

// This is the one title among those matched whose characters have a decomposed form: a file system
// may hand back its Hangul syllables as separate letters. The match then depends on beginsWith()
// composing both sides first; a plain comparison would miss the Korean bundle.
InstallerStrings::Installer korean()
{
    return {
        u"Ombrel 설치 프로그램"_s,
        u"언어를 골라 주세요"_s,
        u"Ombrel도 이 언어로 시작해요. 설정에서 언제든 바꿀 수 있어요."_s,
        u"다음"_s,
        u"Ombrel 설치 프로그램 종료"_s,
        u"최신 Ombrel 다운로드"_s,
        u"저희 서명이 맞는지 확인"_s,
        u"응용 프로그램 폴더에 넣기"_s,
        withSite(u"설치를 클릭하면 Ombrel의 [이용약관]({site}/ko/terms) 및 [개인정보 처리방침]({site}/ko/privacy)에 동의하게 돼요."_s),
        u"macOS 14 이상"_s,
        u"설치"_s,
        u"취소"_s,
        u"설치 프로그램을 휴지통으로 이동"_s,
        u"Ombrel 열기"_s,
        u"디스크 이미지로 다운로드하기"_s,
        u"다시 시도"_s,
        u"이 Mac에 Ombrel 설치하기"_s,
        u"Ombrel 설치 중"_s,
        u"Ombrel가 최신 버전이에요"_s,
        u"Ombrel가 준비됐어요"_s,
        u"다운로드를 멈췄어요"_s,
        u"Ombrel를 설치하지 못했어요"_s,
        u"설치를 누르면 이렇게 진행돼요."_s,
        u"금방 끝나요."_s,
        u"응용 프로그램 폴더에 들어갔어요. 앱을 열고 메뉴 막대에서 눈송이를 찾아보세요."_s,
        u"아무것도 설치되지 않았어요."_s,
        u"다시 연결하는 중…"_s,
        u"Ombrel 서버가 응답하지 않아요. 인터넷에 연결되어 있는지 확인해 주세요."_s,
        u"다운로드가 멈췄고 다시 이어받지 못했어요."_s,
        u"다운로드한 파일이 공개 버전과 달라서 아무것도 설치되지 않았어요."_s,
        u"받은 파일에 저희 서명이 없어서 아무것도 설치되지 않았어요."_s,
        u"Ombrel를 응용 프로그램 폴더에 복사하지 못했어요. 아무것도 바뀌지 않았어요."_s,
        u"Ombrel를 응용 프로그램 폴더에 넣으려면 관리자 암호가 필요해요."_s,
        u"Mac 데스크탑에 날씨를"_s,
        u"Ombrel 설치 프로그램이 Ombrel를 응용 프로그램 폴더에 넣으려면 관리자 권한이 필요해요."_s,
        withSlash,
    };
}

// The title's first word is Cyrillic, and a bundle name typed with similar Latin letters does not
// match it, since normalisation does not join the two alphabets.
InstallerStrings::Installer russian()
{
    // The installer's name changes its ending with the sentence, "Установщик" in the title but
    // "Установщику" in the administrator prompt. Each text is therefore written out whole, and a
    // new name has to be carried into every one by hand.
    return {
        u"Установщик Ombrel"_s,
        u"Выбери язык"_s,
        u"Ombrel тоже запустится на нём. Его можно поменять в любой момент в Настройках."_s,
        u"Далее"_s,
        u"Завершить установщик Ombrel"_s,
        u"Скачать свежий Ombrel"_s,
        u"Проверить, что он подписан нами"_s,
        u"Положить в папку «Программы»"_s,
        withSite(u"Нажимая «Установить», ты принимаешь [Условия]({site}/ru/terms) и [Политику конфиденциальности]({site}/ru/privacy) Ombrel."_s),
        u"macOS 14 или новее"_s,
        u"Установить"_s,
        u"Отмена"_s,
        u"Переместить установщик в Корзину"_s,
        u"Открыть Ombrel"_s,
        u"Или скачать образ диска"_s,
        u"Ещё раз"_s,
        u"Установить Ombrel на этот Mac"_s,
        u"Устанавливаем Ombrel"_s,
        u"Ombrel уже последней версии"_s,
        u"Ombrel готов"_s,
        u"Загрузка остановлена"_s,
        u"Не удалось установить Ombrel"_s,
        u"Вот что произойдёт, когда нажмёшь «Установить»."_s,
        u"Это займёт всего секунду."_s,
        u"Он в папке «Программы». Открой его и найди снежинку в строке меню."_s,
        u"Ничего не установлено."_s,
        u"Переподключаемся…"_s,
        u"Сервер Ombrel не ответил. Проверь, есть ли интернет."_s,
        u"Загрузка оборвалась и не смогла продолжиться."_s,
        u"Скачанный файл не совпал с выпуском, так что ничего не установлено."_s,
        u"То, что скачалось, подписано не нами, так что ничего не установлено."_s,
        u"Не удалось скопировать Ombrel в папку «Программы». Ничего не изменилось."_s,
        u"Чтобы положить Ombrel в папку «Программы», нужен пароль администратора."_s,
        u"Погода для рабочего стола твоего Mac"_s,
        u"Установщику Ombrel нужны права администратора, чтобы положить Ombrel в папку «Программы»."_s,
        inRussian,
    };
}

// The wording is European Portuguese, with "ficheiro" and "palavra-passe", yet fromPreferred()
// looks only at how the system's code begins, so "pt-BR" gets these texts as well.
InstallerStrings::Installer portuguese()
{
    return {
        u"Instalador do Ombrel"_s,
        u"Escolhe a tua língua"_s,
        u"O Ombrel também vai abrir nela. Podes mudá-la quando quiseres nas Definições."_s,
        u"Seguinte"_s,
        u"Sair do Instalador do Ombrel"_s,
        u"Descarregar a versão mais recente do Ombrel"_s,
        u"Confirmar que é assinado por nós"_s,
        u"Pô-lo na pasta Aplicações"_s,
        withSite(u"Ao clicar em Instalar, aceitas os [Termos]({site}/pt/terms) e a [Política de privacidade]({site}/pt/privacy) do Ombrel."_s),
        u"macOS 14 ou posterior"_s,
        u"Instalar"_s,
        u"Cancelar"_s,
        u"Mover o instalador para o Lixo"_s,
        u"Abrir o Ombrel"_s,
        u"Descarregar antes a imagem de disco"_s,
        u"Tentar outra vez"_s,
        u"Instala o Ombrel neste Mac"_s,
        u"A instalar o Ombrel"_s,
        u"O Ombrel já está atualizado"_s,
        u"O Ombrel está pronto"_s,
        u"Transferência interrompida"_s,
        u"Não foi possível instalar o Ombrel"_s,
        u"Isto é o que acontece quando carregas em Instalar."_s,
        u"Só demora um momento."_s,
        u"Está na tua pasta Aplicações. Abre-o e procura o floco de neve na barra de menus."_s,
        u"Não foi instalado nada."_s,
        u"A voltar a ligar…"_s,
        u"O servidor do Ombrel não respondeu. Verifica se tens internet."_s,
        u"A transferência parou e não conseguiu continuar."_s,
        u"O ficheiro descarregado não corresponde à versão publicada, por isso não foi instalado nada."_s,
        u"O que foi descarregado não está assinado por nós, por isso não foi instalado nada."_s,
        u"Não foi possível copiar o Ombrel para a pasta Aplicações. Não foi alterado nada."_s,
        u"Pôr o Ombrel na pasta Aplicações precisa da palavra-passe de um administrador."_s,
        u"Neve e chuva na secretária do teu Mac"_s,
        u"O Instalador do Ombrel precisa de um administrador para pôr o Ombrel na pasta Aplicações."_s,
        withDe,
    };
}

// In the order of the codes, so that a language's row is at its code.
constexpr std::array<LanguageTable::Row, 8> rows{{
    {InstallerLanguage::en, "English", "US", english},
    {InstallerLanguage::ja, "日本語", "JP", japanese},
    {InstallerLanguage::es, "Español", "ES", spanish},
    {InstallerLanguage::de, "Deutsch", "DE", german},
    {InstallerLanguage::fr, "Français", "FR", french},
    {InstallerLanguage::ko, "한국어", "KR", korean},
    {InstallerLanguage::ru, "Русский", "RU", russian},
    {InstallerLanguage::pt, "Português", "PT", portuguese},
}};

// Runs at compile time and compares the rows with the list of codes. The lookups below index by
// the enumerator's number instead, so the enum and that list in InstallerLanguage.h have to keep
// the same order as well.
constexpr bool hasEveryLanguageInOrder()
{
    // The lengths are compared first so that the loop can use one index for both arrays. A ninth
    // language added to the codes but not to the rows ends here, as 8 against 9.
    if (rows.size() != InstallerLanguage::allCases.size())
        return false;
    // With the German and French rows swapped, for example, index 3 would hold fr where the list
    // has de, and the answer is false.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].code != InstallerLanguage::allCases[i])
            return false;
    return true;
}
// A missing or misplaced row stops the build, which is why the lookups make no test of their own
// when the program runs.
static_assert(hasEveryLanguageInOrder(), "one row for every language, in the order of the codes");

} // namespace

namespace LanguageTable {

// Finds a language's row by using its code as the index: German is 3, so it gets the fourth row.
// The reference points into a constant array and stays valid for the whole run.
const Row &row(InstallerLanguage language)
{
    // operator[] does not check the index. The enumerators run from 0 to 7 and fit the eight rows;
    // a Code cast from another number would read outside the array.
    return rows[std::size_t(language.code())];
}

} // namespace LanguageTable

// Builds the records of all eight languages on the first call and afterwards only hands out
// references into them. It must not ask for the current language: fromBundleName() reads the
// titles through here while suggested() is still working out its static value, and going back into
// current() would enter that unfinished initialisation again.
const InstallerStrings &InstallerStrings::of(InstallerLanguage language)
{
    // The language runs this function once and makes other threads wait for it, so no caller sees
    // a half-filled table.
    static const auto table = [] {
        // The braces leave every text empty and every formatter null until the loop sets them.
        std::array<InstallerStrings, rows.size()> texts{};
        // Each row's function is called here and nowhere else in this table's lookups, so the
        // site's origin is put into the agreement lines once, not at each reading.
        for (std::size_t i = 0; i < rows.size(); ++i)
            texts[i].installer = rows[i].texts();
        return texts;
    }();
    // The records were filled in row order, so the index is the same as in LanguageTable::row(),
    // and the static_assert above vouches for both.
    return table[std::size_t(language.code())];
}

// Asks for the language at each call, so the first call after setCurrent() already returns the new
// texts. A reference taken earlier still points to the old language's record, so code that must
// follow a change has to call again. The first call can also settle the current language, and like
// InstallerLanguage::current() it belongs on the main thread.
const InstallerStrings &InstallerStrings::current()
{
    return of(InstallerLanguage::current());
}
