// Signing in with an address and a password: the first screen, and the
// dialog that adds a further account.
import { useState, type FormEvent } from "react";
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
  Link,
  MessageBar,
  MessageBarBody,
  Spinner,
  Text,
  tokens,
} from "@fluentui/react-components";
import { Eye20Regular, EyeOff20Regular, Globe20Regular } from "@fluentui/react-icons";
import { errorText } from "../bridge/errors";
import { isValidEmail } from "../format/format";
import { useMail, useStore, useT } from "../store/context";
import { BrandMark, BrandWordmark } from "../ui/common";

export function SignInForm({ onDone, onCancel }: { onDone?: () => void; onCancel?: () => void }) {
  const store = useStore();
  const { t } = useT();
  const [address, setAddress] = useState("");
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const email = address.trim();
    if (!isValidEmail(email)) {
      setError({ code: "invalidEmail", message: address });
      return;
    }
    if (password === "") return;
    setBusy(true);
    setError(null);
    try {
      await store.addAccount(email, password);
      onDone?.();
    } catch (failure) {
      setError(failure);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form noValidate onSubmit={submit} style={{ display: "flex", flexDirection: "column", gap: 14 }}>
      {error !== null && (
        <MessageBar intent="error">
          <MessageBarBody>{errorText(error, store.getState().t)}</MessageBarBody>
        </MessageBar>
      )}
      <Field label={t("email")} required>
        <Input
          type="email"
          dir="ltr"
          autoFocus
          autoComplete="username"
          placeholder="name@company.com"
          value={address}
          disabled={busy}
          onChange={(_, d) => setAddress(d.value)}
        />
      </Field>
      <Field label={t("password")} required>
        <Input
          type={shown ? "text" : "password"}
          dir="ltr"
          autoComplete="current-password"
          value={password}
          disabled={busy}
          onChange={(_, d) => setPassword(d.value)}
          contentAfter={
            <Button
              appearance="transparent"
              size="small"
              icon={shown ? <EyeOff20Regular /> : <Eye20Regular />}
              aria-label={shown ? t("hidePassword") : t("showPassword")}
              onClick={() => setShown((v) => !v)}
            />
          }
        />
      </Field>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        {onCancel && (
          <Button disabled={busy} onClick={onCancel}>
            {t("cancel")}
          </Button>
        )}
        <Button
          type="submit"
          appearance="primary"
          disabled={busy || address === "" || password === ""}
          icon={busy ? <Spinner size="tiny" /> : undefined}
        >
          {busy ? t("signingIn") : t("signIn")}
        </Button>
      </div>
    </form>
  );
}

export function SignInPage() {
  const store = useStore();
  const { t, lang } = useT();
  return (
    <main
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 20,
        padding: 24,
        backgroundColor: tokens.colorNeutralBackground3,
        overflowY: "auto",
      }}
    >
      <section
        style={{
          width: "100%",
          maxWidth: 440,
          padding: "36px 40px 32px",
          borderRadius: tokens.borderRadiusXLarge,
          boxShadow: tokens.shadow28,
          backgroundColor: tokens.colorNeutralBackground1,
          display: "flex",
          flexDirection: "column",
          gap: 18,
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 14 }}>
          <BrandMark width={84} title={t("appLogoLabel")} compact={false} />
          <BrandWordmark name={t("appName")} />
        </div>
        <Text as="h1" style={{ fontSize: 24, fontWeight: 600, margin: 0, lineHeight: "32px" }}>
          {t("loginTitle")}
        </Text>
        <Text style={{ color: tokens.colorNeutralForeground2, marginTop: -10 }}>{t("loginSubtitle")}</Text>
        <SignInForm />
      </section>
      <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <Globe20Regular />
        <Link as="button" onClick={() => store.setPrefs({ lang: lang === "ar" ? "en" : "ar" })}>
          {lang === "ar" ? "English" : "العربية"}
        </Link>
      </div>
    </main>
  );
}

export function AddAccountDialog() {
  const store = useStore();
  const { t } = useT();
  const open = useMail((s) => s.addAccountOpen);
  const close = () => store.openAddAccount(false);
  return (
    <Dialog open={open} onOpenChange={(_, d) => !d.open && close()}>
      <DialogSurface style={{ maxWidth: 460 }}>
        <DialogBody>
          <DialogTitle>{t("addAccount")}</DialogTitle>
          <DialogContent>
            <Text block style={{ marginBottom: 12 }}>
              {t("loginSubtitle")}
            </Text>
            {open && <SignInForm onDone={close} onCancel={close} />}
          </DialogContent>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
